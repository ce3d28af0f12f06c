/*
 * Checks the read-buffered stream wrapper and the MD5 helpers built on it. TReadBufferStream
 * serves reads from a buffer it refills from the wrapped stream, and one call never returns bytes
 * from two refills. StreamMD5 hashes a stream from its start whatever its position. FileMD5 hashes
 * a file by name, and on failure either answers empty text or raises, depending on the release
 * setting.
 */
#include "platform/errors.h"
#include "platform/system.h"
#include "test_data.h"
#include "transfer/md5.h"
#include "transfer/read_buffer_stream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void Fill(TMemoryStream& m, const std::vector<uint8_t>& bytes) {
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(ReadBufferStream, ReadsNeverSpanARefill) {
    const auto data = PatternBytes(150000);
    TMemoryStream source;
    Fill(source, data);
    source.SetPosition(0);
    TReadBufferStream reader(source);
    std::vector<uint8_t> out(150000);
    // The default buffer holds 65536 bytes, so a 100000-byte request returns one buffer's worth.
    // The third read gets the last 150000 - 131072 = 18928 bytes.
    EXPECT_EQ(reader.Read(out.data(), 100000), 65536);
    EXPECT_EQ(reader.Read(out.data() + 65536, 100000), 65536);
    EXPECT_EQ(reader.Read(out.data() + 131072, 100000), 150000 - 131072);
    EXPECT_EQ(out, data);
    EXPECT_EQ(reader.Read(out.data(), 100000), 0);
    EXPECT_EQ(reader.Size(), 150000);

    // A seek goes to the wrapped stream and drops what was buffered.
    TReadBufferStream small(source, 10);
    EXPECT_EQ(small.Seek(5, TSeekOrigin::soBeginning), 5);
    uint8_t b[4];
    // The 10-byte buffer filled from position 5, so the wrapped stream now stands at 15 although
    // only 4 bytes were handed out.
    EXPECT_EQ(small.Read(b, 4), 4);
    EXPECT_EQ(b[0], data[5]);
    EXPECT_EQ(small.Seek(0, TSeekOrigin::soCurrent), 15); // runs ahead by the buffer
    EXPECT_EQ(small.Read(b, 4), 4);
    EXPECT_EQ(b[0], data[15]);

    try {
        reader.Write(b, 1);
        FAIL();
    } catch (const Exception& e) {
        // Write is refused with an Exception that carries this fixed message.
        EXPECT_STREQ(e.what(), "不支持Write.");
    }
}

TEST(StreamMD5, KnownDigestsWhateverThePosition) {
    struct Case {
        std::string text;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        // A million "a": crosses several buffer refills.
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        TMemoryStream m;
        Fill(m, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        // Starting mid-stream shows that StreamMD5 goes back to the start itself before hashing.
        m.SetPosition(static_cast<int64_t>(c.text.size() / 2));
        EXPECT_EQ(StreamMD5(m), c.md5) << c.text.size();
    }
    TMemoryStream m;
    Fill(m, {'a', 'b', 'c', 'd', 'e'});
    // A count limits hashing to the first bytes, here "abc". A count past the end raises
    // EReadError.
    EXPECT_EQ(StreamMD5(m, 3), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_THROW(StreamMD5(m, 6), EReadError);
}

class FileMD5Test : public TempDirTest {
protected:
    // The loop below switches releases, so R13 is restored after each test.
    void TearDown() override {
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }
};

TEST_F(FileMD5Test, HashesReadableFilesOnly) {
    const std::string f = Path("a.bin");
    WriteFile(f, {'a', 'b', 'c'});
    EXPECT_EQ(FileMD5(f), "900150983cd24fb0d6963f7d28e17f72");
    // Other readers do not disturb it.
    TFileStream reader(f, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(FileMD5(f), "900150983cd24fb0d6963f7d28e17f72");

    const std::string unreadable = Path("locked.bin");
    WriteFile(unreadable, {'x'});
    TFileStream writer(unreadable, fmOpenReadWrite | fmShareDenyNone);

    // A missing file, a file another stream holds open for read and write, and the folder itself
    // all fail. Under R13 FileMD5 answers empty text; under R11 it raises EFOpenError.
    const std::string failing[] = {Path("missing.bin"), unreadable, FDir};
    for (const auto& name : failing) {
        SetRelease(TRelease::R13);
        EXPECT_EQ(FileMD5(name), "") << name;
        SetRelease(TRelease::R11);
        EXPECT_THROW(FileMD5(name), EFOpenError) << name;
    }
}

} // namespace
