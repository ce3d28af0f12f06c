/*
 * Tests the two settings stores: TSysIni, an INI file beside the program, and TRegSysIni, a key of
 * the sandbox hive. A typed suite runs the same cases against both, and the other tests cover what
 * only one of them does. Writes reach the backing file at once, so other objects and other
 * processes see them on their next read. A per-store lock, which DoLocked also takes, is reentrant
 * and makes other threads wait. Open and OpenFile keep a store open until Close, and a failed
 * write throws while leaving the file, the open state and the lock as they were.
 */
#include "settings/sys_ini.h"

#include "platform/errors.h"
#include "platform/program_file.h"
#include "tests/platform/processes.h"
#include "tests/platform/without_file_caps.h"
#include "tests/settings/sandbox.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

using Stores = Sandbox;

// The INI name swaps any extension for .INI, and the registry key is a fixed path ending in the
// program's base name.
TEST_F(Stores, NamesFollowTheProgramFile) {
    EXPECT_EQ(TSysIni::IniFileNameOf("/p/VexdrawFile.exe"), "/p/VexdrawFile.INI");
    EXPECT_EQ(TSysIni::IniFileNameOf("/p/VexdrawFile"), "/p/VexdrawFile.INI");
    EXPECT_EQ(TRegSysIni::KeyNameOf("/p/VexdrawFile.exe"), "\\Software\\Corvalen\\VexdrawFile");
    EXPECT_EQ(TSysIni(FProgram).FileName(), FProgDir + "VexdrawFile.INI");
    EXPECT_EQ(TRegSysIni(FProgram).FileName(), "\\Software\\Corvalen\\VexdrawFile");
    // Default constructors take the program file name set globally; it is cleared afterwards so
    // that later tests don't inherit it.
    SetProgramFileName(FProgram);
    EXPECT_EQ(TSysIni().FileName(), FProgDir + "VexdrawFile.INI");
    EXPECT_EQ(TRegSysIni().FileName(), "\\Software\\Corvalen\\VexdrawFile");
    SetProgramFileName("");
    TSysIni ini(FProgram);
    // SetFileName replaces the derived path.
    ini.SetFileName(FDir + "other.INI");
    EXPECT_EQ(ini.FileName(), FDir + "other.INI");
}

// The cases every store must meet, run against both.
template <typename Store>
class BothStores : public Sandbox {
protected:
    // Each call builds a new store on the sandbox program file.
    Store Make() { return Store(FProgram); }
};
using StoreTypes = ::testing::Types<TSysIni, TRegSysIni>;
TYPED_TEST_SUITE(BothStores, StoreTypes);

TYPED_TEST(BothStores, AWriteIsSeenByAnotherInstanceAtOnce) {
    auto a = this->Make();
    auto b = this->Make();
    // b was built before a wrote anything, yet it sees each of a's writes, with names in any case.
    EXPECT_EQ(b.ReadString("System", "Host", "def"), "def");
    a.WriteString("System", "Host", "127.0.0.1");
    EXPECT_EQ(b.ReadString("system", "HOST", "def"), "127.0.0.1");
    a.WriteString("System", "Host", "10.0.0.1");
    EXPECT_EQ(b.ReadString("System", "Host", "def"), "10.0.0.1");
    a.WriteEnString("System", "Secret", "plain");
    EXPECT_EQ(b.ReadEnString("System", "Secret", ""), "plain");
    EXPECT_EQ(b.ReadString("System", "Secret", ""), "plain");
}

TYPED_TEST(BothStores, IntegersBooleansAndReals) {
    auto s = this->Make();
    s.WriteInteger("System", "Port", -8091);
    // Integers are stored as decimal text.
    EXPECT_EQ(s.ReadString("System", "Port", ""), "-8091");
    EXPECT_EQ(s.ReadInteger("System", "Port", 0), -8091);
    s.WriteString("System", "Hex", "0x10");
    // A 0x prefix is read as hex.
    EXPECT_EQ(s.ReadInteger("System", "Hex", 0), 16);
    s.WriteString("System", "Bad", "x");
    // Text that is not a number gives the default.
    EXPECT_EQ(s.ReadInteger("System", "Bad", 7), 7);
    s.WriteBoolean("System", "Flag", true);
    // Booleans are stored as 1 and 0.
    EXPECT_EQ(s.ReadInteger("System", "Flag", 9), 1);
    s.WriteBoolean("System", "Flag", false);
    EXPECT_EQ(s.ReadInteger("System", "Flag", 9), 0);
    EXPECT_FALSE(s.ReadBoolean("System", "Flag", true));
    EXPECT_TRUE(s.ReadBoolean("System", "Missing", true));
    s.WriteInteger("System", "Flag", -3);
    // Any nonzero integer reads as true, -3 included.
    EXPECT_TRUE(s.ReadBoolean("System", "Flag", false));
    s.WriteReal("System", "Ratio", 0.75);
    EXPECT_EQ(s.ReadReal("System", "Ratio", 0), 0.75);
    EXPECT_EQ(s.ReadReal("System", "None", 1.0 / 3), 1.0 / 3);
    s.WriteString("System", "Ratio", "three");
    // Bad real text throws, where ReadInteger returned the default.
    EXPECT_THROW(s.ReadReal("System", "Ratio", 0), EConvertError);
}

TYPED_TEST(BothStores, WindowStates) {
    auto s = this->Make();
    EXPECT_EQ(s.ReadWindowState("main"), TWindowState::wsNormal);
    s.WriteWindowState("main", TWindowState::wsMinimized);
    // States live in the WINSTATUS section as integers: normal 0, maximized 1, minimized 2.
    EXPECT_EQ(s.ReadString("WINSTATUS", "main", ""), "2");
    EXPECT_EQ(s.ReadWindowState("main"), TWindowState::wsMinimized);
    s.WriteWindowState("main", TWindowState::wsMaximized);
    EXPECT_EQ(s.ReadString("WINSTATUS", "main", ""), "1");
    EXPECT_EQ(s.ReadWindowState("main"), TWindowState::wsMaximized);
    s.WriteWindowState("main", TWindowState::wsNormal);
    EXPECT_EQ(s.ReadString("WINSTATUS", "main", ""), "0");
    s.WriteInteger("WINSTATUS", "main", 5);
    // An unknown number, 5, reads as normal.
    EXPECT_EQ(s.ReadWindowState("main"), TWindowState::wsNormal);
}

TYPED_TEST(BothStores, SectionsAndTheirValues) {
    auto s = this->Make();
    TStrings list{"stale"};
    // Reading a section that does not exist clears the stale list.
    s.ReadSectionValues("Empty", list);
    EXPECT_EQ(list.Count(), 0);
    s.WriteString("A", "x", "1");
    s.WriteString("A", "y", "two");
    s.WriteString("B", "z", "3");
    s.ReadSection("A", list);
    EXPECT_EQ(list, (TStrings{"x", "y"}));
    s.ReadSectionValues("a", list);
    EXPECT_EQ(list, (TStrings{"x=1", "y=two"}));
    s.ReadSections(list);
    // Sections are listed in creation order.
    EXPECT_EQ(list, (TStrings{"A", "B"}));
    s.EraseSection("A");
    s.ReadSections(list);
    EXPECT_EQ(list, (TStrings{"B"}));
    EXPECT_EQ(s.ReadString("A", "x", "gone"), "gone");
}

TYPED_TEST(BothStores, AnExplicitlyOpenedStoreStaysOpen) {
    auto s = this->Make();
    // Open returns the backing object it opened.
    EXPECT_NE(s.Open(), nullptr);
    s.WriteString("System", "K", "v");
    EXPECT_EQ(s.ReadString("System", "K", ""), "v");
    s.Close();
    // After Close, reads open the store again when they need it.
    EXPECT_EQ(s.ReadString("System", "K", ""), "v");
}

TYPED_TEST(BothStores, ConcurrentThreadsOnOneStoreLoseNothing) {
    auto s = this->Make();
    std::vector<std::thread> threads;
    // Four threads share one store, each writing its own section while reading another value, and
    // all 4 × 15 = 60 values must survive.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                s.WriteInteger("T" + std::to_string(t), "V" + std::to_string(i), t * 100 + i);
                s.ReadInteger("T" + std::to_string(t), "V0", -1);
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(s.ReadInteger("T" + std::to_string(t), "V" + std::to_string(i), -1), t * 100 + i);
}

TYPED_TEST(BothStores, EightProcessesWritingAtOnceLoseNothing) {
    // Eight processes with their own objects write 10 values each to their own sections, so all 80
    // values must be present afterwards.
    EXPECT_EQ(RunTogetherInProcesses(8,
                                     [&](int p) {
                                         auto s = this->Make();
                                         for (int i = 0; i < 10; ++i)
                                             s.WriteInteger("P" + std::to_string(p), "V" + std::to_string(i), p * 100 + i);
                                         return 0;
                                     }),
              8);
    auto s = this->Make();
    for (int p = 0; p < 8; ++p)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(s.ReadInteger("P" + std::to_string(p), "V" + std::to_string(i), -1), p * 100 + i);
}

TEST_F(Stores, TheLockIsReentrantAndHeldAcrossAStep) {
    TSysIni ini(FProgram);
    DoLocked(ini, [&] {
        ini.WriteString("S", "K", "v"); // the same thread enters again
        EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
    });
    // While one thread holds the store, another waits for it.
    std::atomic<bool> written{false};
    std::thread other;
    DoLocked(ini, [&] {
        // The other thread's write waits for the lock held by this DoLocked call.
        other = std::thread([&] {
            ini.WriteString("S", "K", "other");
            written = true;
        });
        // After 50 ms the write still hasn't happened; it finishes only once DoLocked returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(written);
    });
    // Joining inside DoLocked would wait forever on the lock it holds, so the join comes after.
    other.join();
    EXPECT_EQ(ini.ReadString("S", "K", ""), "other");
}

TEST_F(Stores, IniOpenFileReadsAnotherFileUntilClosed) {
    TSysIni ini(FProgram);
    ini.WriteString("System", "Name", "own");
    WriteText(FDir + "second.ini", "[System]\nName=second\n");
    // OpenFile sends reads to another file without changing FileName.
    ASSERT_NE(ini.OpenFile(FDir + "second.ini"), nullptr);
    EXPECT_EQ(ini.Ini()->FileName(), FDir + "second.ini");
    EXPECT_EQ(ini.FileName(), FProgDir + "VexdrawFile.INI");
    EXPECT_EQ(ini.ReadString("System", "Name", ""), "second");
    ini.Close();
    // Close drops the open INI object.
    EXPECT_EQ(ini.Ini(), nullptr);
    EXPECT_EQ(ini.ReadString("System", "Name", ""), "own");
    // The store's own file holds only the write made before OpenFile.
    EXPECT_EQ(ReadText(FProgDir + "VexdrawFile.INI"), "[System]\nName=own\n");
}

TEST_F(Stores, RegistryOpenFileReadsAnotherKey) {
    TRegSysIni reg(FProgram);
    // A default-built hive uses the sandbox file through the environment variable set by Sandbox.
    TRegistryHive hive;
    hive.WriteString("Software\\Corvalen\\VexdrawFile\\Installed Library\\LibA", "path", "/opt/a/");
    hive.WriteString("Software\\Corvalen\\VexdrawFile\\Installed Library\\LibB", "path", "/opt/b/");
    // For the registry, OpenFile takes a key path, and its subkeys become the sections.
    ASSERT_NE(reg.OpenFile(reg.FileName() + "\\Installed Library"), nullptr);
    TStrings libs;
    reg.ReadSections(libs);
    EXPECT_EQ(libs, (TStrings{"LibA", "LibB"}));
    EXPECT_EQ(reg.ReadString("LibB", "path", ""), "/opt/b/");
    reg.Close();
    EXPECT_EQ(reg.Reg(), nullptr);
    reg.ReadSections(libs);
    // After Close the store's own key is back, and its only subkey is Installed Library.
    EXPECT_EQ(libs, (TStrings{"Installed Library"}));
}

TEST_F(Stores, RegistryStoreKeepsTextsAndReadsDwords) {
    TRegSysIni reg(FProgram);
    reg.WriteInteger("System", "Port", 8091);
    const auto v = TRegistryHive().ReadValue("Software\\Corvalen\\VexdrawFile\\System", "Port");
    ASSERT_TRUE(v);
    // A dword written by the hive is still read as text and as an integer.
    EXPECT_EQ(v->DataType, TRegDataType::rdString); // integers are stored as decimal text
    TRegistryHive().WriteInteger("Software\\Corvalen\\VexdrawFile\\System", "LogLevel", 4);
    EXPECT_EQ(reg.ReadString("System", "LogLevel", ""), "4");
    EXPECT_EQ(reg.ReadInteger("System", "LogLevel", 0), 4);
    reg.WriteString("System\\Net", "ProxyPort", "8080"); // a section may be a subkey path
    EXPECT_EQ(reg.ReadInteger("System\\Net", "ProxyPort", 0), 8080);
}

TEST_F(Stores, RegistryReadsCreateOnlyTheStoreKey) {
    TRegSysIni reg(FProgram);
    // The read returns the default and creates the store's own key but not the section's key.
    EXPECT_EQ(reg.ReadString("Nowhere", "K", "def"), "def");
    TRegistryHive hive;
    EXPECT_TRUE(hive.KeyExists("Software\\Corvalen\\VexdrawFile"));
    EXPECT_FALSE(hive.KeyExists("Software\\Corvalen\\VexdrawFile\\Nowhere"));
}

// Makes both folders read-only, so neither the INI beside the program nor the hive in FDir can be
// saved.
TEST_F(Stores, UnwritableStoresFailWritesKeepReadsAndReleaseTheLock) {
    TSysIni ini(FProgram);
    TRegSysIni reg(FProgram);
    ini.WriteString("System", "K", "1");
    reg.WriteString("System", "K", "1");
    const std::string iniBefore = ReadText(ini.FileName()), hiveBefore = ReadText(FHiveFile);
    chmod(FProgDir.c_str(), 0500);
    chmod(FDir.c_str(), 0500);
    {
        TWithoutFileCaps asUser;
        EXPECT_THROW(ini.WriteString("System", "K", "2"), EFCreateError);
        EXPECT_THROW(reg.WriteString("System", "K", "2"), EFCreateError);
        EXPECT_EQ(ini.ReadString("System", "K", ""), "1");
        EXPECT_EQ(reg.ReadString("System", "K", ""), "1");
        // A read under another key, whose key can't be saved, still returns the default instead of
        // throwing.
        EXPECT_EQ(TRegSysIni(FDir + "Other").ReadString("System", "K", "def"), "def");
    }
    chmod(FDir.c_str(), 0700);
    chmod(FProgDir.c_str(), 0700);
    EXPECT_EQ(ReadText(ini.FileName()), iniBefore);
    EXPECT_EQ(ReadText(FHiveFile), hiveBefore);
    // Neither store was left open nor locked.
    EXPECT_EQ(ini.Ini(), nullptr);
    // Neither failed write left a store open.
    EXPECT_EQ(reg.Reg(), nullptr);
    // Writes from another thread go through, so the failed writes held no lock afterwards.
    std::thread other([&] {
        ini.WriteString("System", "K", "3");
        reg.WriteString("System", "K", "3");
    });
    other.join();
    EXPECT_EQ(ini.ReadString("System", "K", ""), "3");
    EXPECT_EQ(reg.ReadString("System", "K", ""), "3");
}

} // namespace
