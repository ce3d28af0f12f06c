/*
 * Tests TTransFile through its public calls, with block writes, resumption, the MD5 check and the
 * move to the final name, release-specific completion, reading, copying, reference counts,
 * notifications and logging. Each test gets a fresh folder, a recording log server, a patterned
 * 300000-byte content and its MD5, and a final name inside an "out" subfolder that does not exist
 * yet. The helpers cut blocks and parse the partial file's trailing record independently of
 * TTransFile, so the on-disk layout is checked rather than trusted. TearDown puts the release back
 * to R13 because several tests switch to R11.
 */
#include "foundation/logging/log_utils.h"
#include "foundation/packets/kv_exception.h"
#include "foundation/packets/stream_io.h"
#include "platform/system.h"
#include "test_data.h"
#include "transfer/md5.h"
#include "transfer/trans_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// The two sizes give three blocks: two full ones of 131072 bytes and a last one of 300000 - 262144
// = 37856 bytes. Many expectations below rely on this count of 3.
constexpr int32_t kBlock = 131072;
constexpr int64_t kSize = 300000;

// Expected MD5 text, computed through the same StreamMD5 the transfer code uses, over a
// memory-stream copy of the bytes.
std::string Md5Of(const std::vector<uint8_t>& bytes) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return StreamMD5(m);
}

// The block's bytes of data as a stream positioned at its end, as callers leave them.
std::unique_ptr<TMemoryStream> BlockOf(const std::vector<uint8_t>& data, int32_t blockNo, int32_t blockSize) {
    // The block starts at blockNo * blockSize and its length is clipped to the data. For block 2
    // that is from 262144 with 37856 bytes.
    auto m = std::make_unique<TMemoryStream>();
    const size_t from = size_t(blockNo) * size_t(blockSize);
    const size_t n = std::min(size_t(blockSize), data.size() - from);
    m->WriteBuffer(data.data() + from, static_cast<int64_t>(n));
    return m;
}

// The record at the end of a partial file, read the way the format note describes it.
std::unique_ptr<TFileInfo> RecordOf(const std::string& partial) {
    // The layout is the data region, then the record, then an 8-byte offset of the record. The
    // record's own Size must equal that offset, and loading it must stop exactly where the offset
    // begins. The EXPECTs inside make any layout mismatch fail the calling test.
    const auto bytes = ReadFile(partial);
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.Seek(-8, TSeekOrigin::soEnd);
    const int64_t offset = ReadInt64(m);
    m.SetPosition(offset);
    auto info = std::make_unique<TFileInfo>();
    info->LoadFromStream(m);
    EXPECT_EQ(info->Size(), offset);
    EXPECT_EQ(m.Position(), m.Size() - 8);
    return info;
}

// Turns the block map into the set of present block numbers, so a whole map compares in one
// expectation.
std::set<int32_t> Present(const TBitsEx& map) {
    std::set<int32_t> out;
    for (int32_t i = 0; i < map.Size(); ++i)
        if (map.GetBit(i)) out.insert(i);
    return out;
}

// Each call is kept as "action|clientText|userId|fileName". Raise throws after recording, so a
// test can see the call happened and also how the failure was handled.
class RecordingNotify : public IFileTransNotify {
public:
    void Notify(int32_t action, const std::string& clientText, const std::string& userId,
                const std::string& fileName) override {
        Calls.push_back(std::to_string(action) + "|" + clientText + "|" + userId + "|" + fileName);
        if (Raise) throw Exception("sink failed");
    }
    std::vector<std::string> Calls;
    bool Raise = false;
};

// Keeps "action|message" of every entry.
class RecordingLog : public TLogServerBase {
public:
    int32_t WriteLog(const std::string&, const std::string& action, const std::string& msg) override {
        Entries.push_back(action + "|" + msg);
        return 0;
    }
    std::vector<std::string> Entries;
};

class TransFileTest : public TempDirTest {
protected:
    // The log server is installed before any TTransFile exists so that every entry is captured.
    // FFinal's folder is never created here; creating the object must make it.
    void SetUp() override {
        TempDirTest::SetUp();
        FLog = std::make_shared<RecordingLog>();
        SetLogServer(FLog);
        FData = PatternBytes(kSize, 7);
        FHash = Md5Of(FData);
        FFinal = Path("out/a_T3.dwg");
        FPartial = FFinal + ".ppart";
    }
    void TearDown() override {
        // Resetting the release keeps a test that switched to R11 from changing the behaviour of
        // later tests.
        SetLogServer(nullptr);
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }

    std::shared_ptr<TTransFile> Make(bool autoClose = true) {
        return TTransFile::Create(FFinal, autoClose, kSize, FHash, kBlock);
    }
    // Returns WriteBlock's result. The tests expect the block's byte count, for example 131072 for
    // block 0 and 37856 for block 2.
    int32_t Write(ITransFile& f, int32_t blockNo) { return f.WriteBlock(blockNo, *BlockOf(FData, blockNo, kBlock)); }
    void ExpectFinal() {
        EXPECT_EQ(ReadFile(FFinal), FData);
        EXPECT_FALSE(fs::exists(FPartial));
    }

    std::vector<uint8_t> FData;
    std::string FHash;
    std::string FFinal;
    std::string FPartial;
    std::shared_ptr<RecordingLog> FLog;
};

// A new object leaves the partial file empty while it holds it. On release, the file gets a
// zero-filled data region of kSize bytes followed by a record with the hash, the block size and an
// all-clear map of 3 bits.
TEST_F(TransFileTest, NewPartialFileGetsItsRecordWhenReleased) {
    auto f = Make();
    EXPECT_TRUE(f->IsOpen());
    EXPECT_FALSE(f->IsFinalFile());
    EXPECT_FALSE(f->GetFinished());
    EXPECT_EQ(f->GetBlockInfo().Size(), 3);
    EXPECT_EQ(f->GetBlockInfo().OpenBit(), 0);
    EXPECT_EQ(fs::file_size(FPartial), 0u); // folder created, file empty until released
    f.reset();

    const auto bytes = ReadFile(FPartial);
    // Must be larger than the data plus the 8-byte offset, because the record itself sits between
    // them.
    ASSERT_GT(bytes.size(), size_t(kSize) + 8);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + kSize, [](uint8_t b) { return b == 0; }));
    const auto info = RecordOf(FPartial);
    EXPECT_EQ(info->HashCode(), FHash);
    EXPECT_EQ(info->BlockSize(), kBlock);
    EXPECT_EQ(info->BlockInfo().Size(), 3);
    EXPECT_TRUE(Present(info->BlockInfo()).empty());
}

// The first object is released after two blocks. The second resumes with {0, 1} and, under R13,
// completes on the last write by checking, moving and notifying with action 3 and empty client
// text and user id.
TEST_F(TransFileTest, InterruptedTransferResumesAndCompletes) {
    auto notify = std::make_shared<RecordingNotify>();
    {
        auto f = Make();
        EXPECT_EQ(Write(*f, 0), kBlock);
        EXPECT_EQ(Write(*f, 1), kBlock);
    }
    auto f = Make();
    f->SetNotify(notify);
    EXPECT_EQ(Present(f->GetBlockInfo()), (std::set<int32_t>{0, 1}));
    EXPECT_EQ(Write(*f, 2), kSize - 2 * kBlock);

    EXPECT_TRUE(f->GetFinished());
    EXPECT_TRUE(f->IsFinalFile());
    EXPECT_EQ(f->GetFileName(), FFinal);
    EXPECT_EQ(f->GetHash(), FHash);
    ExpectFinal();
    EXPECT_EQ(notify->Calls, (std::vector<std::string>{"3|||" + FFinal}));
    // Served read-only: other readers are welcome, writers are refused.
    TFileStream reader(FFinal, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(FFinal, fmOpenReadWrite | fmShareDenyNone), EFOpenError);
    EXPECT_FALSE(f->Close()); // nothing left to complete
}

// With autoClose off, the record on disk already reflects each block right after WriteBlock, while
// the object still holds the file.
TEST_F(TransFileTest, RecordIsCurrentAfterEveryBlock) {
    auto f = Make(false);
    Write(*f, 2);
    EXPECT_EQ(Present(RecordOf(FPartial)->BlockInfo()), (std::set<int32_t>{2}));
    Write(*f, 0);
    EXPECT_EQ(Present(RecordOf(FPartial)->BlockInfo()), (std::set<int32_t>{0, 2}));
    // Another object cannot take the file while this one holds it.
    EXPECT_THROW(TTransFile::Create(FFinal, false), EFOpenError);
}

// Blocks before the last must be exactly 131072 bytes, and the last may not be longer than a
// block. Block numbers outside 0..2 are refused. Each refusal raises a KvException with this exact
// text and leaves the map at {1}.
TEST_F(TransFileTest, WrongBlocksAreRefusedAndLeaveTheFileAsItWas) {
    auto f = Make(false);
    Write(*f, 1);
    struct Case {
        int32_t blockNo;
        int64_t size;
        std::string message;
    } cases[] = {
        {0, kBlock - 1, "错误参数 stream.size = 131071"},
        {0, kBlock + 1, "错误参数 stream.size = 131073"},
        {2, kBlock + 1, "错误参数 stream.size = 131073"},
        {3, kBlock, "错误参数 blockNum = 3"},
        {-1, kBlock, "错误参数 blockNum = -1"},
    };
    for (const auto& c : cases) {
        TMemoryStream m;
        m.SetSize(c.size);
        try {
            f->WriteBlock(c.blockNo, m);
            ADD_FAILURE() << c.message;
        } catch (const KvException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_EQ(Present(f->GetBlockInfo()), (std::set<int32_t>{1}));

    // A block that is present is not written again.
    const auto before = ReadFile(FPartial);
    // Writing a present block again returns the block size but leaves the partial file byte for
    // byte unchanged, even though the data differs.
    TMemoryStream other;
    other.SetSize(kBlock);
    EXPECT_EQ(f->WriteBlock(1, other), kBlock);
    EXPECT_EQ(ReadFile(FPartial), before);
}

// One flipped byte in the last block fails the MD5 check under R13. The map is cleared in memory
// and in the record, nothing appears at the final name and one failure entry is logged. A new
// object then starts from an empty map and completes with blocks in any order.
TEST_F(TransFileTest, FailedCheckStartsTheFileOver) {
    auto f = Make();
    Write(*f, 0);
    Write(*f, 1);
    auto wrong = BlockOf(FData, 2, kBlock);
    wrong->Memory()[5] ^= 1;
    f->WriteBlock(2, *wrong);

    EXPECT_FALSE(f->GetFinished());
    EXPECT_FALSE(fs::exists(FFinal));
    EXPECT_TRUE(Present(f->GetBlockInfo()).empty());
    EXPECT_TRUE(Present(RecordOf(FPartial)->BlockInfo()).empty());
    EXPECT_EQ(FLog->Entries, (std::vector<std::string>{"TTransFile 传输失败 |" + FPartial + " " + FHash}));
    f.reset();

    f = Make();
    EXPECT_TRUE(Present(f->GetBlockInfo()).empty());
    for (int32_t b : {2, 0, 1}) Write(*f, b);
    ExpectFinal();
}

// Under R11, 300000 bytes in 4096-byte blocks make 74 blocks. Finishing them only sets
// GetFinished, and the check and move wait for Close. Afterwards the object reports the final
// file's block size, 131072, and 3 blocks instead of the 4096 it was created with.
TEST_F(TransFileTest, EarlierReleaseChecksOnlyWhenClosed) {
    SetRelease(TRelease::R11);
    auto f = TTransFile::Create(FFinal, false, kSize, FHash, 4096);
    for (int32_t b = 0; b < f->GetBlockInfo().Size(); ++b) f->WriteBlock(b, *BlockOf(FData, b, 4096));
    // Finished once every block is there, but still the partial file.
    EXPECT_TRUE(f->GetFinished());
    EXPECT_FALSE(f->IsFinalFile());
    EXPECT_TRUE(fs::exists(FPartial));

    EXPECT_TRUE(f->Close());
    ExpectFinal();
    EXPECT_TRUE(f->IsFinalFile());
    // Reopened like a fresh open of the final file.
    EXPECT_EQ(f->GetBlockSize(), kBlock);
    EXPECT_EQ(f->GetBlockInfo().Size(), 3);
    EXPECT_EQ(f->GetHash(), FHash);
}

// Under R11 a failed check on Close returns false and keeps the partial file, its full map and its
// bytes. GetFinished stays false and ReadData throws. Unlike the R13 failure, nothing is logged.
TEST_F(TransFileTest, EarlierReleaseKeepsAFileThatFailsItsCheck) {
    SetRelease(TRelease::R11);
    auto f = Make();
    Write(*f, 0);
    Write(*f, 1);
    auto wrong = BlockOf(FData, 2, kBlock);
    wrong->Memory()[0] ^= 1;
    f->WriteBlock(2, *wrong);
    const auto before = ReadFile(FPartial);

    EXPECT_FALSE(f->Close());
    EXPECT_FALSE(f->GetFinished()); // never reads unchecked bytes as finished
    EXPECT_EQ(Present(f->GetBlockInfo()), (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(ReadFile(FPartial), before);
    EXPECT_FALSE(fs::exists(FFinal));
    EXPECT_THROW(f->ReadData(*std::make_unique<TMemoryStream>(), 0, 0), KvException);
    EXPECT_TRUE(FLog->Entries.empty());
}

// When the final file already exists, the requested size 5 and hash "ffff" are ignored. The size,
// hash and block size come from the file itself, and OpenBit equals the block count, 3.
TEST_F(TransFileTest, ExistingFinalFileIsTakenAsItIs) {
    fs::create_directories(Path("out"));
    WriteFile(FFinal, FData);
    for (auto r : {TRelease::R13, TRelease::R11}) {
        SetRelease(r);
        auto f = TTransFile::Create(FFinal, true, 5, "ffff", 4096);
        EXPECT_TRUE(f->IsFinalFile());
        EXPECT_TRUE(f->GetFinished());
        EXPECT_EQ(f->GetSize(), kSize);
        EXPECT_EQ(f->GetHash(), FHash);
        EXPECT_EQ(f->GetBlockSize(), kBlock);
        EXPECT_EQ(f->GetBlockInfo().OpenBit(), 3);
        EXPECT_FALSE(f->Close());
    }
    EXPECT_FALSE(fs::exists(FPartial));
}

// A partial file resumes only when both the size and the hash match. Otherwise the map starts
// empty and GetHash reports the requested hash. The inner block rewrites block 0 whenever a
// previous case discarded it, so each case starts from a one-block partial file.
TEST_F(TransFileTest, PartialFileOfOtherContentStartsOver) {
    {
        auto f = Make();
        Write(*f, 0);
    }
    struct Case {
        int64_t size;
        std::string hash;
        bool resumes;
    } cases[] = {
        {kSize, FHash, true},
        {kSize, std::string(32, 'a'), false},
        {kSize - 1, FHash, false},
    };
    // The MD5 text compares without regard to case.
    std::string upper = FHash;
    // The upper-case hash still resumes block 0, which shows the comparison ignores case.
    for (auto& c : upper) c = char(toupper(c));
    EXPECT_EQ(Present(TTransFile::Create(FFinal, false, kSize, upper, kBlock)->GetBlockInfo()),
              (std::set<int32_t>{0}));
    for (const auto& c : cases) {
        {
            auto f = Make(false);
            if (Present(f->GetBlockInfo()).empty()) Write(*f, 0);
        }
        auto f = TTransFile::Create(FFinal, false, c.size, c.hash, kBlock);
        EXPECT_EQ(Present(f->GetBlockInfo()).size(), c.resumes ? 1u : 0u) << c.size << " " << c.hash;
        EXPECT_EQ(f->GetSize(), c.size);
        EXPECT_EQ(f->GetHash(), c.resumes ? FHash : c.hash);
    }
}

// When the 12 bytes cannot be read as a record, the object stays not open, with size 0 and not
// finished. Releasing it with autoClose neither rewrites the partial file nor creates the final
// one.
TEST_F(TransFileTest, UnreadablePartialFileIsLeftDetached) {
    fs::create_directories(Path("out"));
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    WriteFile(FPartial, junk);
    {
        auto f = TTransFile::Create(FFinal, true);
        EXPECT_FALSE(f->IsOpen());
        EXPECT_FALSE(f->GetFinished());
        EXPECT_EQ(f->GetSize(), 0);
        EXPECT_FALSE(f->Close());
    }
    EXPECT_EQ(ReadFile(FPartial), junk); // nothing touched it
    EXPECT_FALSE(fs::exists(FFinal));
}

// ReadData refuses until the file is finished, then serves from the final data.
TEST_F(TransFileTest, ReadDataServesFinishedFilesOnly) {
    auto f = Make();
    Write(*f, 0);
    TMemoryStream target;
    try {
        f->ReadData(target, 0, 10);
        ADD_FAILURE();
    } catch (const KvException& e) {
        EXPECT_EQ(e.Message(), "文件不完整不能读数据.");
    }
    Write(*f, 1);
    Write(*f, 2);

    struct Case {
        int64_t start, count, expected;
    } cases[] = {{0, 0, kSize}, {100, 50, 50}, {299990, 0, 10}, {299990, 100, 10}, {5, -3, kSize - 5}};
    for (const auto& c : cases) {
        TMemoryStream m;
        EXPECT_EQ(f->ReadData(m, c.start, c.count), c.expected);
        EXPECT_TRUE(std::equal(m.Bytes().begin(), m.Bytes().end(), FData.begin() + c.start));
    }
    for (int64_t start : {int64_t(-1), kSize}) {
        try {
            f->ReadData(target, start, 1);
            ADD_FAILURE();
        } catch (const KvException& e) {
            EXPECT_EQ(e.Message(), "错误参数 start = " + std::to_string(start));
        }
    }
}

// The copy replaces the old 3 bytes with the whole 300000-byte data region, written blocks and
// zeros alike. The folder listing shows no temporary file is left beside it. An object that is not
// open returns 0 and creates nothing.
TEST_F(TransFileTest, CopyToFileWritesTheDataRegion) {
    auto f = Make(false);
    Write(*f, 0);
    const std::string copy = Path("copy.bin");
    WriteFile(copy, {'o', 'l', 'd'});
    EXPECT_EQ(f->CopyToFile(copy), 0);
    const auto bytes = ReadFile(copy);
    ASSERT_EQ(bytes.size(), size_t(kSize));
    EXPECT_TRUE(std::equal(FData.begin(), FData.begin() + kBlock, bytes.begin()));
    for (const auto& e : fs::directory_iterator(FDir)) // no temporary left beside it
        EXPECT_TRUE(e.path().filename() == "copy.bin" || e.path().filename() == "out") << e.path();

    auto none = TTransFile::Create(Path("nothing.dwg"), false);
    EXPECT_FALSE(none->IsOpen());
    EXPECT_EQ(none->CopyToFile(Path("never.bin")), 0);
    EXPECT_FALSE(fs::exists(Path("never.bin")));
}

// GetRefCount follows the shared_ptr copies. After all three blocks are written and the last
// reference is released, the final file is in place and no partial file remains.
TEST_F(TransFileTest, CountsReferencesAndClosesOnLastRelease) {
    std::shared_ptr<ITransFile> f = Make();
    EXPECT_EQ(f->GetRefCount(), 1);
    {
        auto second = f;
        EXPECT_EQ(f->GetRefCount(), 2);
    }
    EXPECT_EQ(f->GetRefCount(), 1);
    for (int32_t b : {0, 1, 2}) Write(*f, b);
    f.reset();
    ExpectFinal();
}

// Under R11 with autoClose, the release runs the completion. The sink throws after recording its
// one call; the exception is logged under "TransFile.Close" and the file is still moved into
// place.
TEST_F(TransFileTest, AutoCloseCompletesOnRelease) {
    SetRelease(TRelease::R11); // completion waits for the release
    auto notify = std::make_shared<RecordingNotify>();
    notify->Raise = true; // a failing sink does not stop the completion
    {
        auto f = TTransFile::Create(FFinal, true, kSize, FHash, kBlock, notify);
        for (int32_t b : {0, 1, 2}) Write(*f, b);
        EXPECT_FALSE(f->IsFinalFile());
    }
    ExpectFinal();
    EXPECT_EQ(notify->Calls.size(), 1u);
    EXPECT_EQ(FLog->Entries, (std::vector<std::string>{"TransFile.Close|sink failed"}));
}

TEST_F(TransFileTest, FinalFileGoneBeforeReopeningIsLogged) {
    // A sink that takes the final file away before it can be reopened.
    class Remover : public IFileTransNotify {
    public:
        // Removing the final file inside the notification makes the reopen after the move fail.
        // The object is left not open with one "ReOpenFile Fault" entry, and ReadData then throws
        // a KvException.
        void Notify(int32_t, const std::string&, const std::string&, const std::string& fileName) override {
            fs::remove(fileName);
        }
    };
    auto f = TTransFile::Create(FFinal, false, kSize, FHash, kBlock, std::make_shared<Remover>());
    for (int32_t b : {0, 1, 2}) Write(*f, b);
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(FLog->Entries, (std::vector<std::string>{"ReOpenFile Fault|" + FFinal}));
    // Nothing to read from: a clear error, not a crash.
    TMemoryStream m;
    EXPECT_THROW(f->ReadData(m, 0, 0), KvException);
}

// Padding block 2 to 131072 bytes writes up to 262144 + 131072 = 393216, past the 300000-byte data
// region and into the record's place. The write still returns 131072, logs one entry and leaves a
// readable record with bit 2. The finished file holds exactly the original 300000 bytes.
TEST_F(TransFileTest, OversizedLastBlockIsCutBackAfterTheRecord) {
    auto f = Make(false);
    // The last block padded to a whole block runs over the record's place.
    auto padded = BlockOf(FData, 2, kBlock);
    padded->SetSize(kBlock);
    EXPECT_EQ(f->WriteBlock(2, *padded), kBlock);
    EXPECT_EQ(FLog->Entries, (std::vector<std::string>{"TTransFile 签名错 |" + FPartial + " " + FHash}));
    EXPECT_EQ(Present(RecordOf(FPartial)->BlockInfo()), (std::set<int32_t>{2}));
    Write(*f, 0);
    Write(*f, 1);
    ExpectFinal();
}

// A folder at the final name makes the move fail after the check succeeded. The object ends up
// closed and not finished, the log entry begins with the final name, and the partial file is
// exactly the 300000 data bytes with no record. Once the folder is gone, the next object ends with
// the final file in place, finished, with matching content.
TEST_F(TransFileTest, FailedMoveKeepsTheCheckedDataForTheNextOpen) {
    auto f = Make();
    Write(*f, 0);
    Write(*f, 1);
    // A folder in the way of the final name makes the move fail.
    fs::create_directories(FFinal + "/in-the-way");
    Write(*f, 2);
    EXPECT_FALSE(f->GetFinished());
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(fs::file_size(FPartial), uintmax_t(kSize));
    ASSERT_EQ(FLog->Entries.size(), 1u);
    EXPECT_EQ(FLog->Entries[0].rfind("TransFile.Close|" + FFinal + " ", 0), 0u) << FLog->Entries[0];
    f.reset();

    fs::remove_all(FFinal);
    f = Make();
    EXPECT_TRUE(f->IsFinalFile());
    EXPECT_TRUE(f->GetFinished());
    ExpectFinal();
}

} // namespace
