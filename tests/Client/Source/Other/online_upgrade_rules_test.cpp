/*
 * Checks the worker's static rules and the settings it reads when it is built. These cover
 * splitting the service URL into a host and port to probe, reachability through a real socket,
 * clamping the updater pause, display and plain file names, the check interval and service URL,
 * and the list of installed programs and libraries. Tests that need settings or windows use the
 * sandbox fixture. Each builds a fresh worker wherever a setting must be read again.
 */
#include "upgrade_fixture.h"

#include "webclients/default_urls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(UpgradeRules, ProbeAddressOfTheServiceUrl) {
    const struct {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"http://127.0.0.1:8080/OnLineUpgrade/Service/UpgradeManageSvr.assx", true, "127.0.0.1", 8080},
        {"https://upgrade.example/OnLineUpgrade/Service/UpgradeManageSvr.assx", true, "upgrade.example", 80},
        {"http://localhost/x", true, "localhost", 80},
        {"http://localhost:abc/x", true, "localhost", 80},
        {"http://localhost:99999/x", true, "localhost", 80},
        {"http://h:81", true, "h", 81}, // no path
        {"http:///x", false, "", 80},
        {"", false, "", 80},
    };
    // host starts as "?" and port as 0, so each case shows that both are always written, even on
    // failure.
    for (const auto& c : cases) {
        std::string host = "?";
        uint16_t port = 0;
        // Any missing, non-numeric or out-of-range port falls back to 80 and still counts as
        // success, even for https. Only an empty host fails, and it leaves the host empty and the
        // port at 80.
        EXPECT_EQ(TWorker::SplitProbeAddress(c.url, host, port), c.ok) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(UpgradeRules, ServiceReachableOnlyWhenItAccepts) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding to port 0 takes a free ephemeral port, which getsockname then reads back.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/OnLineUpgrade/x";
    // A socket that is bound but not listening refuses the connection, so the service is not
    // reachable.
    EXPECT_FALSE(TWorker::ServerReachable(url)); // bound, not listening
    ASSERT_EQ(listen(fd, 4), 0);
    EXPECT_TRUE(TWorker::ServerReachable(url));
    close(fd);
    // An empty host fails before any connection is tried.
    EXPECT_FALSE(TWorker::ServerReachable("http:///OnLineUpgrade/x"));
}

TEST(UpgradeRules, UpdaterPause) {
    const struct {
        int32_t setting;
        int32_t delay;
        int steps;
    } cases[] = {{0, 200, 5},      {-7, 200, 5},      {200, 200, 5},     {201, 201, 5},
                 {1000, 1000, 21}, {4999, 4999, 100}, {5000, 5000, 101}, {100000, 5000, 101}};
    for (const auto& c : cases) {
        EXPECT_EQ(TWorker::ClampUpdateDelay(c.setting), c.delay) << c.setting;
        EXPECT_EQ(TWorker::PauseSteps(c.setting), c.steps) << c.setting;
    }
}

TEST(UpgradeRules, NamesOfFiles) {
    const struct {
        const char* fileName;
        const char* version;
        const char* shown;
    } cases[] = {{"ExeUpData.zip", "1.0.0.14", "主程序"},
                 {"exeupdata.zip", "1.0.0.14", "1.0.0.14"},
                 {"lib.dat", "", "lib.dat"},
                 {"lib.dat", "2.0", "2.0"}};
    for (const auto& c : cases) {
        TUpgradeFileRec f;
        f.SetFileName(c.fileName);
        f.SetFileVersion(c.version);
        EXPECT_EQ(TWorker::DisplayName(f), c.shown) << c.fileName;
    }
    // Dots inside a name are allowed.
    for (const char* plain : {"a.zip", "升级说明.chm", "..a", "a..b"})
        EXPECT_TRUE(TWorker::IsPlainFileName(plain)) << plain;
    // An empty name, "." or "..", and any slash or backslash are refused.
    for (const char* unsafe : {"", ".", "..", "../a", "a/b", "a\\b", "/etc/passwd", "..\\a"})
        EXPECT_FALSE(TWorker::IsPlainFileName(unsafe)) << unsafe;
}

using UpgradeSettings = UpgradeSandbox;

TEST_F(UpgradeSettings, CheckIntervalAndServiceUrl) {
    const struct {
        const char* setting; // nullptr: not set
        uint32_t interval;
    } cases[] = {{nullptr, 1800000}, {"-1", 1800000},      {"0", 0},
                 {"5000", 5000},     {"1800000", 1800000}, {"1800001", 1800000}};
    for (const auto& c : cases) {
        if (c.setting)
            FReg->WriteString("System", "CheckUpgradeTimer", c.setting);
        else
            FReg->EraseSection("System");
        // Each case builds a fresh worker, because it reads the setting when it is constructed.
        EXPECT_EQ(TWorker(FUi, *FIni, *FReg, *FDirs).Interval(), c.interval)
            << (c.setting ? c.setting : "none");
    }

    // Without a setting each release has its own service.
    FReg->EraseSection("System");
    // The default URL follows the release set on the sandbox. An explicit OnLineUpgradeUrl
    // overrides it.
    EXPECT_EQ(TWorker(FUi, *FIni, *FReg, *FDirs).UpgradeUrl(), kDefaultOnLineUpgradeUrl);
    SetRelease(TRelease::R11);
    EXPECT_EQ(TWorker(FUi, *FIni, *FReg, *FDirs).UpgradeUrl(), kDefaultOnLineUpgradeUrl11);
    FReg->WriteString("System", "OnLineUpgradeUrl", "http://127.0.0.1:1/x");
    EXPECT_EQ(TWorker(FUi, *FIni, *FReg, *FDirs).UpgradeUrl(), "http://127.0.0.1:1/x");
}

TEST_F(UpgradeSettings, InstalledProgramAndLibraries) {
    FReg->WriteString("System", "OEMVersion", "Vexdraw");
    WriteAll(FHome + "VexdrawFile.INI", "[System]\r\nVer=1.0.0.12\r\n");
    const std::string key = "Software\\Corvalen\\VexdrawFile\\";
    TRegistryHive hive;
    const std::string libs = Path("libs") + "/";
    for (const char* d : {"A", "B", "K", "Z"})
        std::filesystem::create_directories(libs + d);
    WriteAll(libs + "A/Wurl.ini", "[System]\r\nWURLLB=WURL01\r\nVer=2.1.0.0\r\n");
    WriteAll(libs + "K/Sorv.ini", "[System]\r\nSORVLB=SORV07\r\n");
    WriteAll(libs + "Z/Zimb.ini", "[System]\r\nZIMBLB=ZB\r\nZIMBMC=\xE5\x9B\xBE\xE5\xBA\x93\r\nVer=3.0\r\n");
    hive.WriteString(key + "Installed Library\\LibA", "path", libs + "A/");
    hive.WriteString(key + "Installed Library\\LibB", "path", libs + "B/"); // no Wurl.ini: left out
    hive.WriteString(key + "Installed Library Kelm\\LibK", "path", libs + "K/");
    // The Zimb library is found through the ClzimbDir setting, with its name from ZIMBMC.
    FReg->WriteString("System", "ClzimbDir", libs + "Z/");

    // The program comes first: its class from OEMVersion, its name the version passed in, its
    // version from the INI.
    const auto list = BuildInstalledList(*FIni, *FReg, "1.0.0.13");
    ASSERT_EQ(list->Count(), 4);
    const struct {
        const char* family;
        const char* cls;
        const char* name;
        const char* version;
    } expected[] = {{"", "Vexdraw", "1.0.0.13", "1.0.0.12"},
                    {"Wurl", "WURL01", "LibA", "2.1.0.0"},
                    {"Wurl", "SORV07", "LibK", "1.0.0.0"},
                    {"Zimb", "ZB", "\xE5\x9B\xBE\xE5\xBA\x93", "3.0"}};
    for (int i = 0; i < 4; ++i) {
        const TUpgradeFilePara& p = *list->Items(i);
        EXPECT_EQ(p.RelativePath(), expected[i].family) << i;
        EXPECT_EQ(p.SoftClassify(), expected[i].cls) << i;
        EXPECT_EQ(p.SoftName(), expected[i].name) << i;
        EXPECT_EQ(p.SoftVersion(), expected[i].version) << i;
        // The fields that identify the user are left empty in every entry.
        EXPECT_EQ(p.UserName() + p.FileName() + p.UserIp() + p.UserKey(), "") << i;
    }

    // Without settings the program alone, its version from the program.
    FReg->EraseSection("System");
    WriteAll(FHome + "VexdrawFile.INI", "");
    const auto bare = BuildInstalledList(*FIni, *FReg, "1.0.0.13");
    // The hive libraries still count. The Zimb entry goes with the erased ClzimbDir setting, and
    // the program's class is empty.
    ASSERT_EQ(bare->Count(), 3);
    EXPECT_EQ(bare->Items(0)->SoftClassify(), "");
    EXPECT_EQ(bare->Items(0)->SoftVersion(), "1.0.0.13");
}

// A service that accepts no connection ends the cycle at once: -1, the
// main window told by a posted message, the upgrade window by a sent text.
TEST_F(UpgradeSettings, UnreachableServiceEndsTheCycle) {
    for (const char* url : {"http://127.0.0.1:1/OnLineUpgrade/Service/UpgradeManageSvr.assx",
                            "http:///OnLineUpgrade/Service/UpgradeManageSvr.assx"}) {
        FReg->WriteString("System", "OnLineUpgradeUrl", url);
        StartWorker();
        FMain->Clear();
        FUp->Clear();
        EXPECT_EQ(RunCycle(), -1) << url;
        EXPECT_TRUE(WaitForMessages(*FMain, TWorker::MSG_UPGRADE_STATUS, 1));
        // The worker is ended before the messages are read, so no late message is missed.
        EndWorker();
        const std::vector<TSeenMessage> main = FMain->Messages();
        ASSERT_EQ(main.size(), 1u) << url;
        EXPECT_EQ(main[0].Msg, TWorker::MSG_UPGRADE_STATUS);
        EXPECT_EQ(main[0].WParam, -1);
        EXPECT_EQ(main[0].LParam, 0);
        EXPECT_FALSE(main[0].Sent);
        const std::vector<TSeenMessage> up = FUp->Messages();
        ASSERT_EQ(up.size(), 2u) << url;
        EXPECT_TRUE(up[0].Sent && up[0].WParam == -2 && up[0].LParam == 0); // the cycle begins
        EXPECT_TRUE(up[1].Sent && up[1].WParam == -1);
        EXPECT_EQ(up[1].Text, "升级服务器检测失败！");
    }
    // No download folder is created when the cycle ends before any offer.
    EXPECT_FALSE(std::filesystem::exists(FDirs->Tmp() + "UpgradeFile"));
}

} // namespace
