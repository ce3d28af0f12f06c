/*
 * Tests TRegistryHive, a key and value store kept in a REGEDIT4 text file under HKEY_CURRENT_USER.
 * Each fixture test gets its own temporary folder, and the hive path lies in subfolders that do
 * not exist yet, so the first write must create them. Tests write through the hive, read back with
 * key and value names in any case, and compare the exact file text to pin the format and to show
 * that hand-written and damaged lines survive a rewrite. Permission tests lower folder or file
 * modes and hold a TWithoutFileCaps so root is refused as well, then check the error type and that
 * the file is unchanged. Multi-process tests run writers in separate processes through
 * RunTogetherInProcesses and check that no value is lost.
 */
#include "platform/errors.h"
#include "platform/file_update.h"
#include "platform/registry.h"
#include "tests/platform/processes.h"
#include "tests/platform/without_file_caps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Wraps ReadWholeFile so that a file's whole text can be compared in one expression.
std::string ReadText(const std::string& f) {
    std::string s;
    ReadWholeFile(f, s);
    return s;
}

// Binary mode keeps CR LF pairs and embedded NUL bytes exactly as given, and the temporary stream
// flushes and closes at the end of the statement.
void WriteText(const std::string& f, const std::string& s) {
    std::ofstream(f, std::ios::binary) << s;
}

class Hive : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-hive-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place and returns a pointer into it, so the name
        // is copied into FDir before tmpl goes out of scope.
        FDir = mkdtemp(tmpl);
        FFile = FDir + "/cfg/Corvalen/HKCU.reg";
    }
    void TearDown() override {
        // Gives the owner full access to the top folder again before remove_all has to descend
        // into it.
        chmod(FDir.c_str(), 0700);
        fs::remove_all(FDir);
    }
    std::string FDir, FFile;
};

// Four key names separated by backslashes with no root name; the file shows them under
// HKEY_CURRENT_USER.
const char* const kKey = "Software\\Corvalen\\VexdrawFile\\System";

// Writing one deep key creates a header for every ancestor key. Lookups ignore the case of key and
// value names, and value names keep the spelling they were first written with.
TEST_F(Hive, WritesCreateKeysAndReadsSeeThemWithoutRegardToCase) {
    TRegistryHive reg(FFile);
    EXPECT_FALSE(reg.KeyExists(kKey));
    EXPECT_FALSE(reg.ReadValue(kKey, "WORKDIR"));
    reg.WriteString(kKey, "WORKDIR", "/srv/work");
    reg.WriteInteger(kKey, "LogLevel", 2);

    // An ancestor path counts as an existing key, because writing the deep key created every
    // level.
    EXPECT_TRUE(reg.KeyExists("software\\corvalen"));
    // Leading and trailing backslashes in a key path are ignored.
    EXPECT_TRUE(reg.KeyExists("\\Software\\Corvalen\\VexdrawFile\\"));
    const auto s = reg.ReadValue("SOFTWARE\\Corvalen\\VexdrawFile\\system", "workdir");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->DataType, TRegDataType::rdString);
    EXPECT_EQ(s->Text, "/srv/work");
    const auto d = reg.ReadValue(kKey, "LOGLEVEL");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DataType, TRegDataType::rdInteger);
    // WriteInteger stores a dword, so the value comes back as rdInteger in Integer and not as
    // text.
    EXPECT_EQ(d->Integer, 2u);

    // Exact text: the REGEDIT4 header, a blank line before each section, one header per ancestor
    // in creation order, quoted strings, and the dword as eight hex digits, so 2 becomes 00000002.
    EXPECT_EQ(ReadText(FFile), "REGEDIT4\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software]\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Corvalen]\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Corvalen\\VexdrawFile]\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Corvalen\\VexdrawFile\\System]\n"
                               "\"WORKDIR\"=\"/srv/work\"\n"
                               "\"LogLevel\"=dword:00000002\n");
    // A newly created hive is readable and writable by its owner only.
    EXPECT_EQ(fs::status(FFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Hive, ListsSubkeysAndValuesAndDeletes) {
    TRegistryHive reg(FFile);
    reg.WriteString("A\\B", "x", "1");
    reg.WriteString("A\\B\\C", "y", "2");
    reg.WriteString("A\\D", "z", "3");
    reg.WriteString("A\\B", "w", "4");
    reg.WriteString("A\\B", "X", "5"); // the same value as "x"
    // Only direct children are listed, in creation order: C lies under B and is not a child of A.
    EXPECT_EQ(reg.GetKeyNames("A"), (std::vector<std::string>{"B", "D"}));
    // The empty path names the root, and its only child is A.
    EXPECT_EQ(reg.GetKeyNames(""), (std::vector<std::string>{"A"}));
    // Writing "X" reused the existing "x" entry, so the list keeps the first spelling, in
    // insertion order, and has no third name.
    EXPECT_EQ(reg.GetValueNames("a\\b"), (std::vector<std::string>{"x", "w"}));
    // The entry holds the last text written under either spelling, 5.
    EXPECT_EQ(reg.ReadValue("A\\B", "x")->Text, "5");

    EXPECT_TRUE(reg.DeleteValue("A\\B", "W"));
    // DeleteValue reports whether a value was removed; the value is already gone, so the second
    // call returns false.
    EXPECT_FALSE(reg.DeleteValue("A\\B", "w"));
    // Deleting a key removes every subkey below it as well, while the sibling D keeps its values.
    EXPECT_TRUE(reg.DeleteKey("a\\b"));
    EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
    EXPECT_FALSE(reg.KeyExists("A\\B"));
    EXPECT_EQ(reg.ReadValue("A\\D", "z")->Text, "3");
    EXPECT_FALSE(reg.DeleteKey("A\\B"));
    // With neither file nor folder present there is nothing to delete, so the call returns false.
    EXPECT_FALSE(TRegistryHive(FDir + "/none/x.reg").DeleteKey("A"));
}

TEST_F(Hive, TextsOfEveryKindRoundTrip) {
    TRegistryHive reg(FFile);
    // Covers the empty string, quotes and backslashes that need escaping, non-ASCII UTF-8, a CR LF
    // pair and a tab.
    const std::string texts[] = {"", "a \"quoted\" \\path\\", "中文 路径", "two\r\nlines", "tab\there"};
    int i = 0;
    for (const auto& t : texts) reg.WriteString("K", "v" + std::to_string(i++), t);
    // An empty value name is the key's default value, which the file writes as @.
    reg.WriteString("K", "", "default");
    i = 0;
    for (const auto& t : texts) EXPECT_EQ(reg.ReadValue("K", "v" + std::to_string(i++))->Text, t);
    EXPECT_EQ(reg.ReadValue("K", "")->Text, "default");
    const std::string text = ReadText(FFile);
    // Inside a quoted string, each quote and each backslash is preceded by a backslash.
    EXPECT_NE(text.find("\"v1\"=\"a \\\"quoted\\\" \\\\path\\\\\"\n"), std::string::npos);
    // A text holding a line break can't be a one-line quoted entry, so it is written as hex(1):
    // each byte as two hex digits, then a 00 terminator.
    EXPECT_NE(text.find("\"v3\"=hex(1):74,77,6f,0d,0a,6c,69,6e,65,73,00\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
}

TEST_F(Hive, ReadsHandWrittenFilesAndKeepsTheirLines) {
    fs::create_directories(fs::path(FFile).parent_path());
    // Uses CR LF endings, a comment, a hex value continued onto the next line by a trailing
    // backslash, hex(4) and hex(2) entries, spaces around the equals sign and an uppercase dword.
    const std::string original = "REGEDIT4\r\n"
                                 "\r\n"
                                 "; a comment\r\n"
                                 "[HKEY_CURRENT_USER\\App]\r\n"
                                 "\"Bin\"=hex:01,02,\\\r\n"
                                 "  03\r\n"
                                 "\"Num\"=hex(4):2a,00,00,00\r\n"
                                 "\"Exp\"=hex(2):25,00\r\n"
                                 "\"Str\"  =  \"s\"\r\n"
                                 "\"DW\"=dword:FFFFFFFF\r\n";
    WriteText(FFile, original);
    TRegistryHive reg(FFile);
    // The continued line joins the first one: 01,02 and 03 give three bytes.
    EXPECT_EQ(reg.ReadValue("App", "Bin")->Bytes, (std::vector<uint8_t>{1, 2, 3}));
    // hex(4) bytes are little-endian, so 2a,00,00,00 is 0x0000002a, which is 42.
    EXPECT_EQ(reg.ReadValue("App", "Num")->Integer, 42u);
    EXPECT_EQ(reg.ReadValue("App", "Exp")->DataType, TRegDataType::rdExpandString);
    // hex(2) reads its bytes as text: 25,00 gives "%", and the trailing 00 is not part of Text.
    EXPECT_EQ(reg.ReadValue("App", "Exp")->Text, "%");
    EXPECT_EQ(reg.ReadValue("App", "Str")->Text, "s");
    EXPECT_EQ(reg.ReadValue("App", "DW")->Integer, 0xFFFFFFFFu);

    reg.WriteString("App", "New", "n");
    // The write appends only the new line at the end of the section, with the file's own CR LF
    // ending, and leaves every other byte as it was.
    EXPECT_EQ(ReadText(FFile), original + "\"New\"=\"n\"\r\n");
}

TEST_F(Hive, DamagedLinesAreSkippedByReadersAndKeptByWriters) {
    fs::create_directories(fs::path(FFile).parent_path());
    // Valid entries are mixed with a value before any key, a name without its closing quote,
    // control bytes, a bad dword, bad hex, text after a closed string, a key under another root, a
    // header without its bracket and a key-deletion header.
    const std::string original = "REGEDIT4\n"
                                 "\"Orphan\"=\"before any key\"\n"
                                 "[HKEY_CURRENT_USER\\App]\n"
                                 "\"Good1\"=\"1\"\n"
                                 "\"Broken=\"no end\n"
                                 "garbage \x01\xff\xfe line\n"
                                 "\"BadDword\"=dword:xyz\n"
                                 "\"BadHex\"=hex:1,zz\n"
                                 "\"Trailing\"=\"x\" junk\n"
                                 "\"Good2\"=dword:00000007\n"
                                 "[HKEY_LOCAL_MACHINE\\App]\n"
                                 "\"Foreign\"=\"f\"\n"
                                 "[HKEY_CURRENT_USER\\Broken\n"
                                 "\"Lost\"=\"l\"\n"
                                 "[-HKEY_CURRENT_USER\\Gone]\n"
                                 "\"Deleted\"=\"d\"\n";
    WriteText(FFile, original);
    TRegistryHive reg(FFile);
    EXPECT_EQ(reg.ReadValue("App", "Good1")->Text, "1");
    EXPECT_EQ(reg.ReadValue("App", "Good2")->Integer, 7u);
    // Each damaged line is dropped on its own, so Good2, which follows them, is still read, and no
    // broken entry shows up as a name.
    EXPECT_EQ(reg.GetValueNames("App"), (std::vector<std::string>{"Good1", "Good2"}));
    // A value before the first header belongs to no key, not even the root.
    EXPECT_FALSE(reg.ReadValue("", "Orphan"));
    // A [-...] header deletes its key, so neither the key nor the values under it are seen.
    EXPECT_FALSE(reg.KeyExists("Gone"));
    // The HKEY_LOCAL_MACHINE key and the header without its bracket add no key, so App is the
    // root's only child.
    EXPECT_EQ(reg.GetKeyNames(""), (std::vector<std::string>{"App"}));

    reg.WriteString("App", "Good1", "one");
    std::string expected = original;
    // Only the line of the changed value is rewritten; 11 is the length of the old text
    // "Good1"="1".
    expected.replace(expected.find("\"Good1\"=\"1\""), 11, "\"Good1\"=\"one\"");
    EXPECT_EQ(ReadText(FFile), expected);

    // Even binary garbage in place of the hive reads as empty and is kept.
    const std::string junk("\0\x01\x02[\xff\n\"=", 8);
    // The file is replaced behind the open object, and the next read sees the new contents, so
    // reads go to the file each time.
    WriteText(FFile, junk);
    EXPECT_FALSE(reg.ReadValue("App", "Good1"));
    reg.WriteString("App", "V", "v");
    // The junk stays as the start of the file, and the new key and value follow it.
    EXPECT_EQ(ReadText(FFile).substr(0, junk.size()), junk);
    EXPECT_EQ(reg.ReadValue("App", "V")->Text, "v");
}

TEST_F(Hive, ReadOnlyFolderRefusesWritesWithTheFileNameAndKeepsTheHive) {
    TRegistryHive reg(FFile);
    reg.WriteString("App", "A", "1");
    const std::string before = ReadText(FFile);
    const std::string folder = fs::path(FFile).parent_path();
    // 0500 lets the owner list and enter the folder but not create entries in it, while the hive
    // file itself is still 0600.
    chmod(folder.c_str(), 0500);
    {
        // Clears root's file capabilities so that the mode bits bind even when the test runs as
        // root.
        TWithoutFileCaps asUser;
        try {
            reg.WriteString("App", "B", "2");
            ADD_FAILURE() << "the write went through";
        } catch (const EFCreateError& e) {
            // The message names the hive file and carries the system's error text.
            EXPECT_NE(std::string(e.what()).find(FFile), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
        }
        // Reads still work, and the failed write neither changed A nor added B.
        EXPECT_EQ(reg.ReadValue("App", "A")->Text, "1");
        EXPECT_FALSE(reg.ReadValue("App", "B"));
    }
    chmod(folder.c_str(), 0700);
    // Byte for byte the same as before the failed write.
    EXPECT_EQ(ReadText(FFile), before);
    // The lock was released: a later write goes through.
    reg.WriteString("App", "B", "2");
    EXPECT_EQ(reg.ReadValue("App", "B")->Text, "2");
}

TEST_F(Hive, UnreadableHiveReadsAsEmptyAndRefusesWrites) {
    TRegistryHive reg(FFile);
    reg.WriteString("App", "A", "1");
    const std::string before = ReadText(FFile);
    // Mode 0 leaves the owner neither read nor write access to the file.
    chmod(FFile.c_str(), 0);
    {
        TWithoutFileCaps asUser;
        // A hive that can't be read looks empty, and the read does not throw.
        EXPECT_FALSE(reg.ReadValue("App", "A"));
        // Opening the existing file fails, so this throws EFOpenError, where the read-only folder
        // gave EFCreateError.
        EXPECT_THROW(reg.WriteString("App", "B", "2"), EFOpenError);
    }
    chmod(FFile.c_str(), 0600);
    EXPECT_EQ(ReadText(FFile), before);
}

TEST_F(Hive, ReadOnlyHiveFileIsNotReplaced) {
    TRegistryHive reg(FFile);
    reg.WriteString("App", "A", "1");
    // A read-only file in a writable folder: the write is refused as a create error, and the file
    // is not replaced.
    chmod(FFile.c_str(), 0400);
    {
        TWithoutFileCaps asUser;
        EXPECT_THROW(reg.WriteString("App", "A", "2"), EFCreateError);
    }
    // The old value is still there after the refused write.
    EXPECT_EQ(reg.ReadValue("App", "A")->Text, "1");
}

// Neither side caches values: each process sees the other's write on its very next read.
TEST_F(Hive, AValueWrittenByOneProcessIsReadAtOnceByAnother) {
    TRegistryHive reg(FFile);
    reg.WriteString("App", "Seen", "no");
    EXPECT_EQ(RunTogetherInProcesses(1,
                                     [&](int) {
                                         TRegistryHive(FFile).WriteString("App", "Seen", "yes");
                                         return 0;
                                     }),
              1);
    // reg was built before the child wrote, yet its next read returns yes.
    EXPECT_EQ(reg.ReadValue("App", "Seen")->Text, "yes");
    reg.WriteInteger("App", "Back", 5);
    EXPECT_EQ(RunTogetherInProcesses(1,
                                     [&](int) {
                                         const auto v = TRegistryHive(FFile).ReadValue("App", "Back");
                                         return v && v->Integer == 5 ? 0 : 1;
                                     }),
              1);
}

TEST_F(Hive, EightProcessesWritingAtOnceLoseNoValue) {
    constexpr int kProcs = 8, kValues = 25;
    TRegistryHive reg(FFile);
    reg.WriteString("App", "Start", "1");
    EXPECT_EQ(RunTogetherInProcesses(kProcs,
                                     [&](int p) {
                                         TRegistryHive own(FFile);
                                         // Values run from p*100 to p*100+24, for example 700 to
                                         // 724 for p = 7, so every value is distinct.
                                         for (int i = 0; i < kValues; ++i)
                                             own.WriteString("App\\P" + std::to_string(p), "V" + std::to_string(i),
                                                             std::to_string(p * 100 + i));
                                         return 0;
                                     }),
              kProcs);
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < kValues; ++i) {
            const auto v = reg.ReadValue("App\\P" + std::to_string(p), "V" + std::to_string(i));
            ASSERT_TRUE(v) << p << " " << i;
            EXPECT_EQ(v->Text, std::to_string(p * 100 + i));
        }
    // The value written before the children started survives all 200 rewrites.
    EXPECT_EQ(reg.ReadValue("App", "Start")->Text, "1");
    // No temporary file is left behind.
    int files = 0;
    // is_regular_file adds 1 for each file found, and the hive should be the only one.
    for (const auto& e : fs::directory_iterator(fs::path(FFile).parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// The registry variable wins outright; without it, XDG_CONFIG_HOME and then HOME/.config give the
// folder.
TEST(HiveLocation, EnvironmentChoosesTheFile) {
    // Keeps the variable's value so that it can be restored at the end for the tests that follow.
    const char* oldReg = std::getenv("VEXDRAW_REGISTRY");
    const std::string saved = oldReg ? oldReg : "";
    unsetenv("VEXDRAW_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    // With the override unset, the vendor folder and file name are appended to XDG_CONFIG_HOME.
    EXPECT_EQ(TRegistryHive::DefaultFileName(), "/x/conf/Corvalen/HKCU.reg");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    // Without XDG_CONFIG_HOME, the base is HOME followed by .config.
    EXPECT_EQ(TRegistryHive::DefaultFileName(), "/home/u/.config/Corvalen/HKCU.reg");
    setenv("VEXDRAW_REGISTRY", "/tmp/h.reg", 1);
    // The override is used as the whole path, not as a folder.
    EXPECT_EQ(TRegistryHive::DefaultFileName(), "/tmp/h.reg");
    // A hive built without a file name takes DefaultFileName.
    EXPECT_EQ(TRegistryHive().FileName(), "/tmp/h.reg");
    if (oldReg) setenv("VEXDRAW_REGISTRY", saved.c_str(), 1);
    else unsetenv("VEXDRAW_REGISTRY");
}

} // namespace
