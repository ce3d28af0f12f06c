// A partial transfer file found on disk, whatever it holds: opening it must
// either take its record or leave the file alone, and a file that was taken
// must still read back after a block was written into it and it was
// released.
#include "fuzz/fuzz_support.h"
#include "foundation/logging/log_utils.h"
#include "platform/errors.h"
#include "transfer/trans_file.h"

#include <filesystem>

namespace {

// Blocks larger than this are not written by the target: the record may
// claim a block size of gigabytes.
constexpr int32_t kWritableBlock = 1 << 16;
const char* const kHash = "0123456789abcdef0123456789abcdef";

void CheckAttached(ITransFile& f) {
    FUZZ_CHECK(f.GetSize() >= 0);
    FUZZ_CHECK(f.GetBlockSize() > 0);
    if (!f.IsFinalFile()) {
        const int64_t blocks = (f.GetSize() + f.GetBlockSize() - 1) / f.GetBlockSize();
        FUZZ_CHECK(f.GetBlockInfo().Size() == blocks);
        FUZZ_CHECK(!f.GetFinished());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetLogServer(nullptr), true);
    (void)quiet;
    TFuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    const uint8_t blockChoice = in.Byte();
    const TFuzzScratch& scratch = TFuzzScratch::Get();
    scratch.Reset();
    const std::string name = scratch.Path("d_T3.dwg");
    TFuzzScratch::WriteFile(TTransFile::PartialName(name), in.Rest());

    bool attached = false;
    try {
        // As the download engine opens it (size and MD5 text known), or as the
        // service opens an existing name.
        auto f = (mode & 1) ? TTransFile::Create(name, false, 64 + (mode >> 4), kHash, 16)
                            : TTransFile::Create(name, false);
        attached = f->IsOpen() && !f->IsFinalFile();
        if (f->IsOpen()) CheckAttached(*f);
        if (attached && (mode & 2) && f->GetBlockSize() <= kWritableBlock && f->GetBlockInfo().Size() > 0) {
            const int32_t block = blockChoice % f->GetBlockInfo().Size();
            const bool last = block == f->GetBlockInfo().Size() - 1;
            const int64_t bytes = last ? f->GetSize() - int64_t(block) * f->GetBlockSize() : f->GetBlockSize();
            TMemoryStream b;
            b.SetSize(bytes);
            b.SetPosition(0);
            f->WriteBlock(block, b);
        }
    } catch (const Exception&) {
        // A file that cannot be written or read is an error for the caller, not a crash.
        return 0;
    }
    if (attached) {
        // What the object left behind (a record or a completed final file) opens again.
        auto again = TTransFile::Create(name, false);
        FUZZ_CHECK(again->IsOpen());
        CheckAttached(*again);
    }
    return 0;
}
