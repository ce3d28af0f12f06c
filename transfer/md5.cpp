#include "transfer/md5.h"

#include "platform/errors.h"
#include "platform/system.h"
#include "transfer/read_buffer_stream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

std::string StreamMD5(TStream& stream, int64_t count) {
    const int64_t want = count < 0 ? stream.Size() : count;
    stream.SetPosition(0);
    // 65536 is a multiple of MD5's 64-byte block: refills never split a block.
    TReadBufferStream reader(stream);

    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw Exception("MD5 unavailable");
    int64_t done = 0;
    while (done < want) {
        const uint8_t* data = nullptr;
        const int64_t n = reader.ReadView(&data, want - done);
        if (n <= 0) break;
        EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(n));
        done += n;
    }
    // The platform's file reads end quietly on an I/O error; a short count is
    // that error, not a smaller file (writers are refused while we hash).
    if (done != want) throw EReadError();

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string FileMD5(const std::string& fileName) {
    try {
        TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        return StreamMD5(file);
    } catch (const std::exception&) {
        if (IsRelease11()) throw;
        return "";
    }
}
