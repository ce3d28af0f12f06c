/*
 * Tests TSysDir, which works out the program's folders from the program file's location and the
 * System section of two stores, the INI file beside the program and its key in the sandbox hive.
 * Without settings, every folder lies below the program folder; for each setting the registry
 * beats the INI; WORKDIR moves only the work folders; and the temp folder is created when it is
 * read. Setters store paths exactly as given, while SetRootPath works every folder out again.
 */
#include "settings/sys_dir.h"

#include "tests/settings/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Both stores are built for the sandbox program file and outlive each TSysDir made from them,
// since Make passes them by reference.
class Directories : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        FIni = std::make_unique<TSysIni>(FProgram);
        FReg = std::make_unique<TRegSysIni>(FProgram);
    }
    TSysDir Make() { return TSysDir(FProgram, *FIni, *FReg); }
    std::unique_ptr<TSysIni> FIni;
    std::unique_ptr<TRegSysIni> FReg;
};

TEST_F(Directories, WithoutSettingsEverythingLiesBelowTheProgram) {
    const TSysDir dir = Make();
    // The root is the program file's folder, with a trailing slash.
    EXPECT_EQ(dir.RootPath(), FProgDir);
    EXPECT_EQ(dir.Work(), FProgDir);
    EXPECT_EQ(dir.System(), FProgDir + "Sys/");
    EXPECT_EQ(dir.SysDBF(), FProgDir + "Sys/");
    EXPECT_EQ(dir.MbDef(), FProgDir + "Sys/");
    EXPECT_EQ(dir.Jgb(), FProgDir + "Sys/");
    EXPECT_EQ(dir.SysGj(), FProgDir + "GJ/");
    EXPECT_EQ(dir.SysAns(), FProgDir + "ANS/");
    // Working out the paths creates no folder; only reading the temp folder does.
    EXPECT_FALSE(fs::exists(FProgDir + "Sys"));
    EXPECT_FALSE(fs::exists(FProgDir + "Temp"));
    EXPECT_EQ(dir.GetTmp(), FProgDir + "Temp/");
    EXPECT_TRUE(fs::is_directory(FProgDir + "Temp"));
}

// WORKDIR moves Work, Tmp, GJ and ANS, while the system folders stay below the program.
TEST_F(Directories, WorkdirInTheIniOnlyMovesTheWorkFolders) {
    FIni->WriteString("System", "WORKDIR", FDir + "Work");
    const TSysDir dir = Make();
    // A trailing slash is appended to the stored path.
    EXPECT_EQ(dir.Work(), FDir + "Work/");
    EXPECT_EQ(dir.Tmp(), FDir + "Work/Temp/");
    EXPECT_EQ(dir.SysGj(), FDir + "Work/GJ/");
    EXPECT_EQ(dir.SysAns(), FDir + "Work/ANS/");
    EXPECT_EQ(dir.System(), FProgDir + "Sys/");
    EXPECT_EQ(dir.Jgb(), FProgDir + "Sys/");
}

// Each setting is chosen on its own: SYSDIR and WORKDIR come from the registry, MBDIR exists only
// in the INI and is used from there, and a trailing slash already present is not doubled.
TEST_F(Directories, TheRegistryWinsOverTheIni) {
    FIni->WriteString("System", "SYSDIR", "/ini/sys");
    FReg->WriteString("System", "SYSDIR", "/reg/sys");
    FIni->WriteString("System", "MBDIR", "/ini/mb");
    FIni->WriteString("System", "WORKDIR", "/ini/work");
    FReg->WriteString("System", "WORKDIR", "/reg/work/");
    FReg->WriteString("System", "DBFDIR", "/reg/dbf");
    const TSysDir dir = Make();
    EXPECT_EQ(dir.System(), "/reg/sys/");
    EXPECT_EQ(dir.SysDBF(), "/reg/dbf/");
    EXPECT_EQ(dir.MbDef(), "/ini/mb/");
    // Jgb follows the system folder.
    EXPECT_EQ(dir.Jgb(), "/reg/sys/");
    EXPECT_EQ(dir.Work(), "/reg/work/");
    // GJ follows the work folder.
    EXPECT_EQ(dir.SysGj(), "/reg/work/GJ/");
}

TEST_F(Directories, GjAndAnsComeFromTheRegistryOnly) {
    FIni->WriteString("System", "GJDIR", "/ini/gj");
    FIni->WriteString("System", "ANSDIR", "/ini/ans");
    TSysDir dir = Make();
    // GJDIR and ANSDIR in the INI are ignored.
    EXPECT_EQ(dir.SysGj(), FProgDir + "GJ/");
    EXPECT_EQ(dir.SysAns(), FProgDir + "ANS/");
    FReg->WriteString("System", "GJDIR", "/reg/gj");
    FReg->WriteString("System", "ANSDIR", "/reg/./x/../ans");
    // SetRootPath works the folders out again and picks up the registry entries written after
    // construction.
    dir.SetRootPath(FProgDir);
    EXPECT_EQ(dir.SysGj(), "/reg/gj/");
    // "." and ".." parts are resolved: /reg/./x/../ans becomes /reg/ans/.
    EXPECT_EQ(dir.SysAns(), "/reg/ans/");
}

TEST_F(Directories, RelativeTmpdirFollowsTheCurrentFolderAtResolution) {
    FIni->WriteString("System", "TMPDIR", "cache");
    fs::create_directories(FDir + "cwd");
    fs::current_path(FDir + "cwd");
    const TSysDir dir = Make();
    fs::current_path(FDir);
    // The relative TMPDIR was resolved against the current folder at construction, so changing
    // folder afterwards doesn't move it.
    EXPECT_EQ(dir.GetTmp(), FDir + "cwd/cache/");
    EXPECT_TRUE(fs::is_directory(FDir + "cwd/cache"));
}

TEST_F(Directories, ReadingTmpCreatesItAgain) {
    const TSysDir dir = Make();
    const std::string tmp = dir.GetTmp();
    fs::remove_all(tmp);
    // Tmp creates the removed folder again.
    EXPECT_EQ(dir.Tmp(), tmp);
    EXPECT_TRUE(fs::is_directory(tmp));
    FIni->WriteString("System", "TMPDIR", FDir + "deep/er/tmp");
    const TSysDir deep = Make();
    // Missing parent folders are created too.
    EXPECT_EQ(deep.GetTmp(), FDir + "deep/er/tmp/");
    EXPECT_TRUE(fs::is_directory(FDir + "deep/er/tmp"));
}

TEST_F(Directories, WritingAFolderStoresItUnchanged) {
    TSysDir dir = Make();
    dir.SetWork("rel");
    dir.SetSystem("x");
    dir.SetSysDBF("");
    dir.SetMbDef("/m");
    // Setters store the text as given: no slash is added, no relative path is resolved and nothing
    // is written to the INI.
    EXPECT_EQ(dir.Work(), "rel");
    EXPECT_EQ(dir.System(), "x");
    EXPECT_EQ(dir.SysDBF(), "");
    EXPECT_EQ(dir.MbDef(), "/m");
    EXPECT_EQ(FIni->ReadString("System", "WORKDIR", "none"), "none");
    // SetRootPath works every folder out from the new root and drops the values set above.
    dir.SetRootPath(FDir + "Other");
    EXPECT_EQ(dir.RootPath(), FDir + "Other/");
    EXPECT_EQ(dir.Work(), FDir + "Other/");
    EXPECT_EQ(dir.System(), FDir + "Other/Sys/");
}

} // namespace
