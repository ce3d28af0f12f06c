/*
 * Tests the platform layer: file stream share modes within one process and across a fork, the
 * exception messages of file and memory streams, code page conversion, GUID text and byte forms,
 * the release switch, and file name splitting. The TempDir fixture makes a fresh mkdtemp folder
 * per test and removes it afterwards.
 */
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_name.h"
#include "platform/guid.h"
#include "platform/streams.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-platform-XXXXXX";
        FDir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(FDir); }
    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    std::string FDir;
};

using ShareModes = TempDir;

struct ShareCase {
    uint32_t first;
    uint32_t second;
    bool secondOpens;
};

TEST_F(ShareModes, ConflictsFollowWindowsRules) {
    // Each case holds first open while second is tried. For example, read with deny-write twice
    // succeeds because neither writes, but a read-write open against a deny-write holder is
    // refused.
    const ShareCase cases[] = {
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
        {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
        {fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite, false},
        {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
        {fmCreate, fmOpenRead | fmShareDenyNone, false},
        {fmOpenRead | fmShareDenyWrite, fmCreate, false},
    };
    const std::string f = Path("a.bin");
    for (const auto& c : cases) {
        { TFileStream init(f, fmCreate); init.WriteBuffer("abc", 3); }
        TFileStream first(f, c.first);
        bool opened = true;
        try {
            TFileStream second(f, c.second);
        } catch (const EFileStreamError&) {
            opened = false;
        }
        EXPECT_EQ(opened, c.secondOpens) << std::hex << c.first << " then " << c.second;
    }
    // The last case's refused fmCreate must not have truncated the file.
    EXPECT_EQ(fs::file_size(f), 3u);
}

TEST_F(ShareModes, HoldBetweenProcesses) {
    const std::string f = Path("b.bin");
    // The parent holds the file with fmCreate. A child's read open fails with EFOpenError and
    // exits with 7, showing that the hold spans processes.
    TFileStream held(f, fmCreate);
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            TFileStream other(f, fmOpenRead | fmShareDenyNone);
            _exit(0);
        } catch (const EFOpenError&) {
            _exit(7);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(TempDir, FileErrorsCarryTheirMessages) {
    try {
        TFileStream s(Path("missing/x"), fmOpenRead | fmShareDenyNone);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message joins the quoted path and the system's error text.
        EXPECT_EQ(e.Message(), "Cannot open file \"" + Path("missing/x") + "\". No such file or directory");
    }
    EXPECT_THROW(TFileStream(Path("missing/y"), fmCreate), EFCreateError);
}

TEST(Streams, ReadBufferPastTheEndFails) {
    TMemoryStream m;
    m.WriteBuffer("abcd", 4);
    m.SetPosition(1);
    char buf[8];
    try {
        // Position 1 of a 4-byte stream leaves only 3 bytes, so a read of 4 throws and the size
        // stays 4.
        m.ReadBuffer(buf, 4);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    EXPECT_EQ(m.Size(), 4);
}

TEST(CodePage, ConvertsBothWaysAndMarksTheUnrepresentable) {
    EXPECT_EQ(Utf8ToAnsi("中文a"), "\xD6\xD0\xCE\xC4" "a");
    EXPECT_EQ(AnsiToUtf8("\xD6\xD0\xCE\xC4" "a"), "中文a");
    // Characters outside the code page, and the ANSI byte 0xFF, become '?'.
    EXPECT_EQ(Utf8ToAnsi("a😀b"), "a?b");
    EXPECT_EQ(Utf8ToAnsi("ก"), "?");
    EXPECT_EQ(AnsiToUtf8("a\xFF"), "a?");
    // 中 and a count one unit each, and 😀 counts two, giving 4. A left cut of 3 keeps "中a", because
    // the emoji's two units do not fit in the one left.
    EXPECT_EQ(Utf16Length("中a😀"), 4u);
    EXPECT_EQ(Utf16Left("中a😀b", 3), "中a");
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("中a😀")), "中a😀");
}

TEST(Guid, TextFormRoundTripsAndRejectsGarbage) {
    const TGUID g = CreateGuid();
    EXPECT_EQ(StringToGUID(GUIDToString(g)), g);
    EXPECT_EQ(TGUID::FromBytes(g.ToBytes().data()), g);
    // Lower-case input is accepted and printed upper-case. The first byte 0xCD shows the first
    // field stored low byte first.
    const TGUID p = StringToGUID("{0123abcd-4567-89ab-cdef-0123456789AB}");
    EXPECT_EQ(GUIDToString(p), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
    EXPECT_EQ(p.ToBytes()[0], 0xCD);
    try {
        StringToGUID("{nope}");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'{nope}' is not a valid GUID value");
    }
}

TEST(Release, SwitchSelectsTheOwnVersion) {
    SetRelease(TRelease::R11);
    EXPECT_EQ(OwnFileVersionStr(), "1.0.0.11");
    SetRelease(TRelease::R13);
    EXPECT_EQ(OwnFileVersionStr(), "1.0.0.13");
}

} // namespace

TEST(FileName, FolderNameAndStem) {
    // The folder keeps its trailing slash; a bare name has an empty folder.
    EXPECT_EQ(FileFolderOf("/p/a.exe"), "/p/");
    EXPECT_EQ(FileFolderOf("a.exe"), "");
    EXPECT_EQ(FileFolderOf("/a"), "/");
    EXPECT_EQ(FileNameOf("/p/a.exe"), "a.exe");
    EXPECT_EQ(FileNameOf("a.exe"), "a.exe");
    EXPECT_EQ(FileNameOf("/p/"), "");
    EXPECT_EQ(FileStemOf("/p/a.b.exe"), "a.b");
    EXPECT_EQ(FileStemOf("/p/v1.2/Client"), "Client"); // a dot in the folder is no extension
    EXPECT_EQ(FileStemOf("/p/.cfg"), ".cfg");
    EXPECT_EQ(FileStemOf("Client"), "Client");
}
