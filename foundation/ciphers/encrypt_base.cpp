/*
 * Gives every cipher its key state and builds the byte string and whole-file operations on a
 * subclass's block routines. Encrypted files are a 16-byte header (magic, type id, a zero word,
 * signed 32-bit length) followed by the content encrypted in 64 KiB chunks, the last padded with
 * zeros to a whole block. Both file directions write through TReplacingFile, which holds a
 * temporary file beside the target and renames it into place only when Commit runs after the last
 * chunk. SetKey skips the key setup for a repeated key; CreateKey always runs it.
 */
#include "foundation/ciphers/encrypt_base.h"

#include "platform/errors.h"
#include "platform/streams.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// A new file written under a temporary name beside its final one and renamed
// over it only by Commit, so that a failure halfway never leaves a partial
// target (nor destroys an existing one).
class TReplacingFile {
public:
    explicit TReplacingFile(const std::string& target) : FTarget(target) {
        static std::atomic<unsigned> counter{0};
        // The pid separates processes and the atomic counter separates objects within one, so two
        // replacements of the same target never share a temporary file.
        FTempName = target + ".~" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".tmp";
        try {
            FStream = std::make_unique<TFileStream>(FTempName, fmCreate);
        } catch (const EFCreateError& e) {
            // Report the name the caller asked for, with the OS reason.
            const std::string& m = e.Message();
            // The reason is taken as the text after the first quote-dot-space; when that is not
            // found the whole message is kept.
            const size_t cut = m.find("\". ");
            throw EFCreateError(FTarget, cut == std::string::npos ? m : m.substr(cut + 3));
        }
    }
    ~TReplacingFile() {
        // A null stream means Commit already ran (or failed and cleaned up), so only an abandoned
        // write, such as one cut short by an exception, removes its temporary file.
        if (!FStream) return;
        FStream.reset();
        std::error_code ec;
        std::filesystem::remove(FTempName, ec);
    }
    TStream& Stream() { return *FStream; }
    void Commit() {
        FStream->Flush();
        // The stream is closed before the rename so the renamed file holds every written byte.
        FStream.reset();
        std::error_code ec;
        // Rename replaces an existing target in one step; on failure the temporary file is removed
        // and the old target stays.
        std::filesystem::rename(FTempName, FTarget, ec);
        if (ec) {
            const std::string reason = ec.message();
            std::filesystem::remove(FTempName, ec);
            throw EFCreateError(FTarget, reason);
        }
    }

private:
    std::string FTarget;
    std::string FTempName;
    std::unique_ptr<TFileStream> FStream;
};

void PutLE(uint8_t* p, uint32_t v, int width) {
    // Least significant byte first: PutLE(p, 0x0102, 2) stores 0x02 then 0x01; GetLE reads it back
    // the same way.
    for (int i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLE(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Rounds n up to a multiple of block: RoundUp(13, 8) is 16, RoundUp(16, 8) is 16, RoundUp(0, 8) is
// 0.
int64_t RoundUp(int64_t n, int64_t block) { return (n + block - 1) / block * block; }

} // namespace

std::unique_ptr<TEncryptBase> CreateCipherKey(TEncryptBaseClass cls, const std::string& key) {
    if (!cls) return nullptr;
    std::unique_ptr<TEncryptBase> cipher = cls->Create();
    // CreateKey is protected, which is why this function is a friend; a weak key is recorded in
    // InitSucessed, not reported here.
    cipher->CreateKey(key);
    return cipher;
}

void TEncryptBase::CheckKey(const std::string& key) {
    if (key.empty()) throw Exception("密钥不能为空");
}

void TEncryptBase::CreateKey(const std::string& key) {
    FInitSucessed = InitKey(key);
}

bool TEncryptBase::SetKey(const std::string& key) {
    CheckKey(key);
    // FLastKey is set only after a successful CheckKey and key setup, so a key that throws is
    // never treated as already loaded.
    if (key == FLastKey) return true;
    FInitSucessed = InitKey(key);
    FLastKey = key;
    return FInitSucessed;
}

std::string TEncryptBase::PaddedStr(const std::string& s) const {
    std::string r = s;
    // Blank padding: a 3-byte string with 8-byte blocks gets 5 spaces; an empty string stays empty
    // and nothing is encrypted.
    r.resize(static_cast<size_t>(RoundUp(static_cast<int64_t>(s.size()), FBufSize)), ' ');
    return r;
}

std::string TEncryptBase::EnCodeStr(const std::string& s) {
    std::string r = PaddedStr(s);
    EnCodeBuffer(r.data(), r.size());
    return r;
}

std::string TEncryptBase::DeCodeStr(const std::string& s) {
    std::string r = PaddedStr(s);
    DeCodeBuffer(r.data(), r.size());
    return r;
}

void TEncryptBase::EnCodeFile(const std::string& sou, const std::string& tag) {
    TFileStream source(sou, fmOpenRead | fmShareDenyWrite);
    const int64_t length = source.Size();
    // The header keeps the length in 32 signed bits.
    if (length > INT32_MAX) throw Exception("文件太大，无法加密: " + sou);

    TReplacingFile target(tag);
    // Zero-initialised, so bytes 10 and 11, which DeCodeFile requires to be zero, are never
    // written.
    uint8_t head[EncryptedFileHeadSize] = {};
    std::memcpy(head, EncryptedFileMagic, sizeof EncryptedFileMagic);
    PutLE(head + 8, TypeID(), 2);
    PutLE(head + 12, static_cast<uint32_t>(length), 4);
    target.Stream().WriteBuffer(head, sizeof head);

    std::vector<uint8_t> chunk(EncryptedFileChunk);
    // An empty source writes the header alone. A 65541-byte source gives a 65536-byte chunk and a
    // 5-byte chunk padded to 8, so the file is 16 + 65536 + 8 bytes.
    for (int64_t left = length; left > 0;) {
        const int64_t n = std::min<int64_t>(left, EncryptedFileChunk);
        source.ReadBuffer(chunk.data(), n);
        const int64_t padded = RoundUp(n, FBufSize);
        std::fill(chunk.begin() + n, chunk.begin() + padded, uint8_t(0));
        EnCodeBuffer(chunk.data(), static_cast<size_t>(padded));
        target.Stream().WriteBuffer(chunk.data(), padded);
        left -= n;
    }
    target.Commit();
}

void TEncryptBase::DeCodeFile(const std::string& sou, const std::string& tag) {
    TFileStream source(sou, fmOpenRead | fmShareDenyWrite);
    uint8_t head[EncryptedFileHeadSize];
    if (source.Read(head, sizeof head) != sizeof head || std::memcmp(head, EncryptedFileMagic, 8) != 0 ||
        GetLE(head + 8, 2) != TypeID() || GetLE(head + 10, 2) != 0)
        throw Exception(WrongEncryptedFileText);
    // Read back as signed, matching the limit EnCodeFile enforces; a negative value can only come
    // from a damaged header.
    const int64_t length = static_cast<int32_t>(GetLE(head + 12, 4));
    if (length < 0) throw Exception(WrongEncryptedFileText);
    // Content cut short would silently give a shorter file: refuse it.
    const int64_t content = RoundUp(length, FBufSize);
    // Checked before the target is created, so a truncated file leaves tag untouched.
    if (source.Remaining() < content) throw EReadError();

    TReplacingFile target(tag);
    std::vector<uint8_t> chunk(EncryptedFileChunk);
    for (int64_t done = 0; done < length;) {
        // Chunks cover the padded content: for length 65541, content is 65544, read as 65536 and
        // then 8 bytes.
        const int64_t n = std::min<int64_t>(content - done, EncryptedFileChunk);
        source.ReadBuffer(chunk.data(), n);
        DeCodeBuffer(chunk.data(), static_cast<size_t>(n));
        // Padding is dropped on output: the second chunk above keeps 5 of its 8 bytes, and done
        // reaches length exactly.
        const int64_t keep = std::min<int64_t>(n, length - done);
        target.Stream().WriteBuffer(chunk.data(), keep);
        done += keep;
    }
    target.Commit();
}
