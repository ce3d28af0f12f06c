/*
 * Tests TIniFile on files written straight into the sandbox folder. Section and key names match in
 * any case, and values are trimmed unless they are quoted. A write rewrites or inserts only the
 * lines it must and keeps comments, stray lines, the file's line endings, its byte order mark, its
 * code page and any damaged bytes. Typed reads accept decimal, 0x and $ integers and fall back to
 * the default on bad text, while ReadFloat throws. Permission tests hold a TWithoutFileCaps so
 * root is refused too.
 */
#include "settings/ini_file.h"

#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/platform/without_file_caps.h"
#include "tests/settings/sandbox.h"

#include <clocale>
#include <sys/stat.h>

namespace {

using IniFile = Sandbox;

TEST_F(IniFile, MissingFileAndSectionGiveDefaults) {
    const TIniFile ini(FDir + "none.ini");
    EXPECT_EQ(ini.ReadString("System", "Host", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("System", "Port", 8091), 8091);
    // The stale entry shows that ReadSections clears the list before it fills it.
    TStrings s{"stale"};
    ini.ReadSections(s);
    EXPECT_EQ(s.Count(), 0);
    WriteText(FDir + "a.ini", "[Other]\nHost=x\n");
    // A file that exists but lacks the section still gives the default.
    EXPECT_EQ(TIniFile(FDir + "a.ini").ReadString("System", "Host", "def"), "def");
}

TEST_F(IniFile, NamesWithoutRegardToCaseAndValuesTrimmed) {
    // Headers and keys are padded with spaces, values use double, single and unbalanced quotes,
    // one value is empty, a key appears twice and the section appears a second time in lower case.
    WriteText(FDir + "a.ini", "[ System ]\n"
                              "  Host =  127.0.0.1  \n"
                              "Quoted=\"  spaced  \"\n"
                              "Single='x'\n"
                              "Half=\"open\n"
                              "Empty=\n"
                              "Host=second\n"
                              "[system]\n"
                              "Later=1\n");
    const TIniFile ini(FDir + "a.ini");
    // The first Host line wins over the later Host=second.
    EXPECT_EQ(ini.ReadString("SYSTEM", "host", ""), "127.0.0.1");
    EXPECT_EQ(ini.ReadString("system", "Quoted", ""), "  spaced  ");
    EXPECT_EQ(ini.ReadString("system", "Single", ""), "x");
    // A lone opening quote is kept as part of the value.
    EXPECT_EQ(ini.ReadString("system", "Half", ""), "\"open");
    // An empty value is present, so the result is empty and not the default.
    EXPECT_EQ(ini.ReadString("system", "Empty", "def"), "");
    EXPECT_EQ(ini.ReadString("System", "Later", ""), "1");
    TStrings keys;
    ini.ReadSection("System", keys);
    // Host is listed once, and Later from the second header joins System.
    EXPECT_EQ(keys, (TStrings{"Host", "Quoted", "Single", "Half", "Empty", "Later"}));
    ini.ReadSections(keys);
    // Both headers count as one section, which keeps the spelling of the first.
    EXPECT_EQ(keys, (TStrings{"System"}));
}

TEST_F(IniFile, WritesKeepEveryOtherLine) {
    const std::string original = "; comment at the top\r\n"
                                 "stray line before sections\r\n"
                                 "[System]\r\n"
                                 "; about the host\r\n"
                                 "  HOST = old  \r\n"
                                 "no equals sign here\r\n"
                                 "Port=8091\r\n"
                                 "\r\n"
                                 "; the next section\r\n"
                                 "[Net]\r\n"
                                 "Proxy=\r\n";
    WriteText(FDir + "a.ini", original);
    TIniFile ini(FDir + "a.ini");
    // The matching line is rewritten as Key=Value, keeping the key's spelling from the file and
    // dropping the spaces around it.
    ini.WriteString("system", "host", "new");
    // A new key goes after the section's last key line, before the blank line and the comment that
    // lead into [Net].
    ini.WriteString("System", "Added", "1");
    // A new section is appended after a blank line, with the file's CR LF endings.
    ini.WriteString("Fresh", "Key", "v");
    EXPECT_EQ(ReadText(FDir + "a.ini"), "; comment at the top\r\n"
                                        "stray line before sections\r\n"
                                        "[System]\r\n"
                                        "; about the host\r\n"
                                        "HOST=new\r\n"
                                        "no equals sign here\r\n"
                                        "Port=8091\r\n"
                                        "Added=1\r\n"
                                        "\r\n"
                                        "; the next section\r\n"
                                        "[Net]\r\n"
                                        "Proxy=\r\n"
                                        "\r\n"
                                        "[Fresh]\r\n"
                                        "Key=v\r\n");
    ini.DeleteKey("System", "Added");
    ini.EraseSection("fresh");
    ini.EraseSection("missing");
    // Erasing Fresh removes its header and key but not the blank line added before it, hence the
    // extra CR LF at the end; erasing a section that does not exist changes nothing.
    EXPECT_EQ(ReadText(FDir + "a.ini"), original.substr(0, original.find("  HOST")) + "HOST=new\r\n" +
                                            original.substr(original.find("no equals")) + "\r\n");
}

// Each value sits on one line, so a line break is written as a space; a new file gets LF endings.
TEST_F(IniFile, NewFilesAndLineBreaksInValues) {
    TIniFile ini(FDir + "new.ini");
    ini.WriteString("S", "A", "two\nlines");
    ini.WriteString("S", "中文", "值");
    EXPECT_EQ(ReadText(FDir + "new.ini"), "[S]\nA=two lines\n中文=值\n");
    EXPECT_EQ(ini.ReadString("s", "中文", ""), "值");
}

// A code page 936 file is read into UTF-8 text and written back in 936; Utf8ToAnsi builds the
// expected bytes with the same conversion.
TEST_F(IniFile, CodePage936FilesStayIn936) {
    WriteText(FDir + "gbk.ini", Utf8ToAnsi("[系统]\n路径=旧值\n"));
    TIniFile ini(FDir + "gbk.ini");
    EXPECT_EQ(ini.ReadString("系统", "路径", ""), "旧值");
    ini.WriteString("系统", "路径", "新值");
    ini.WriteString("系统", "名称", "文件");
    EXPECT_EQ(ReadText(FDir + "gbk.ini"), Utf8ToAnsi("[系统]\n路径=新值\n名称=文件\n"));
}

TEST_F(IniFile, Utf8ByteOrderMarkIsKept) {
    WriteText(FDir + "bom.ini", "\xEF\xBB\xBF[S]\nK=值\n");
    TIniFile ini(FDir + "bom.ini");
    EXPECT_EQ(ini.ReadString("S", "K", ""), "值");
    ini.WriteString("S", "K", "新");
    // The byte order mark stays in front of the first header after the rewrite.
    EXPECT_EQ(ReadText(FDir + "bom.ini"), "\xEF\xBB\xBF[S]\nK=新\n");
}

TEST_F(IniFile, DamagedFileReadsWhatItCanAndKeepsTheRest) {
    // Binary junk surrounds the one well-formed section [S].
    const char raw[] = "\x00\x01[broken\n\xff\xfe=\n=novalue\n[S]\nGood=1\n\x80\x81garbage\n";
    const std::string junk(raw, sizeof raw - 1);
    WriteText(FDir + "bad.ini", junk);
    TIniFile ini(FDir + "bad.ini");
    EXPECT_EQ(ini.ReadString("S", "Good", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "garbage", "def"), "def");
    ini.WriteString("S", "New", "2");
    const std::string text = ReadText(FDir + "bad.ini");
    // Everything up to and including Good=1 is unchanged; 7 is the length of "Good=1\n".
    EXPECT_EQ(text.substr(0, junk.find("Good=1\n") + 7), junk.substr(0, junk.find("Good=1\n") + 7));
    // The new key lands right after the last valid key line, and the junk line after it is kept.
    EXPECT_NE(text.find("New=2\n\x80\x81garbage\n"), std::string::npos);
}

TEST_F(IniFile, TypedValues) {
    TIniFile ini(FDir + "t.ini");
    // 0XFFFFFFFF reads as the signed 32-bit -1. 2147483648 is one past the int32 maximum and
    // 0x123456789 needs more than 32 bits, so both give the default 99, as do text, an empty
    // value, a fraction and a bare 0x.
    const struct {
        const char* stored;
        int32_t read;
    } ints[] = {{"12", 12},         {"-7", -7}, {"0x1F", 31}, {"0XFFFFFFFF", -1}, {"$10", 16},
                {"abc", 99},        {"", 99},   {"1.5", 99},  {"0x", 99},         {"2147483648", 99},
                {"0x123456789", 99}};
    for (const auto& c : ints) {
        ini.WriteString("S", "I", c.stored);
        EXPECT_EQ(ini.ReadInteger("S", "I", 99), c.read) << c.stored;
    }
    ini.WriteBool("S", "B", true);
    EXPECT_EQ(ini.ReadString("S", "B", ""), "1");
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    // Any nonzero integer reads as true.
    ini.WriteString("S", "B", "5");
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    ini.WriteString("S", "B", "no");
    EXPECT_FALSE(ini.ReadBool("S", "B", false));
    EXPECT_TRUE(ini.ReadBool("S", "B", true)); // not an integer: the default
    ini.WriteFloat("S", "R", 2.5);
    // WriteFloat stores the shortest text for 2.5.
    EXPECT_EQ(ini.ReadString("S", "R", ""), "2.5");
    EXPECT_EQ(ini.ReadFloat("S", "R", 0), 2.5);
    // A missing key returns the default exactly, with no round trip through text.
    EXPECT_EQ(ini.ReadFloat("S", "Missing", 0.1 + 0.2), 0.1 + 0.2);
    ini.WriteString("S", "R", "x1");
    try {
        ini.ReadFloat("S", "R", 0);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        // Bad text throws with the value quoted in the message, instead of falling back to the
        // default.
        EXPECT_STREQ(e.what(), "'x1' is not a valid floating point value");
    }
    TStrings lines;
    ini.ReadSectionValues("S", lines);
    EXPECT_EQ(lines, (TStrings{"I=0x123456789", "B=no", "R=x1"}));
    // A section that does not exist clears the list.
    ini.ReadSectionValues("Empty", lines);
    EXPECT_EQ(lines.Count(), 0);
}

TEST_F(IniFile, FloatsFollowTheProcessNumberFormat) {
    // The test skips when neither decimal-comma locale is installed.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    TIniFile ini(FDir + "t.ini");
    ini.WriteFloat("S", "R", 2.5);
    const std::string stored = ini.ReadString("S", "R", "");
    const double back = ini.ReadFloat("S", "R", 0);
    // Puts the C locale back before the checks, so later tests run with it whatever the outcome.
    std::setlocale(LC_NUMERIC, "C");
    // Float text follows LC_NUMERIC both when written and when read back.
    EXPECT_EQ(stored, "2,5");
    EXPECT_EQ(back, 2.5);
}

TEST_F(IniFile, ReadOnlyFolderRefusesWritesAndKeepsTheFile) {
    const std::string folder = FDir + "ro/";
    std::filesystem::create_directories(folder);
    WriteText(folder + "a.ini", "[S]\nK=1\n");
    chmod(folder.c_str(), 0500);
    TIniFile ini(folder + "a.ini");
    {
        TWithoutFileCaps asUser;
        try {
            ini.WriteString("S", "K", "2");
            ADD_FAILURE() << "the write went through";
        } catch (const EFCreateError& e) {
            // The message gives the full path in quotes followed by the system's error text.
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + folder + "a.ini\". Permission denied");
        }
        EXPECT_EQ(ini.ReadString("S", "K", ""), "1");
    }
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(ReadText(folder + "a.ini"), "[S]\nK=1\n");
    // A missing folder is not created for an INI file, so the write fails with a create error.
    EXPECT_THROW(TIniFile(FDir + "missing/a.ini").WriteString("S", "K", "1"), EFCreateError);
}

TEST_F(IniFile, UnreadableFileGivesDefaultsAndRefusesWrites) {
    WriteText(FDir + "a.ini", "[S]\nK=1\n");
    chmod((FDir + "a.ini").c_str(), 0);
    TIniFile ini(FDir + "a.ini");
    {
        TWithoutFileCaps asUser;
        // An unreadable file gives defaults instead of throwing.
        EXPECT_EQ(ini.ReadString("S", "K", "def"), "def");
        // The write fails on opening the existing file, so EFOpenError and not a create error.
        EXPECT_THROW(ini.WriteString("S", "K", "2"), EFOpenError);
    }
    chmod((FDir + "a.ini").c_str(), 0644);
    EXPECT_EQ(ReadText(FDir + "a.ini"), "[S]\nK=1\n");
}

} // namespace
