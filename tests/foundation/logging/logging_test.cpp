/*
 * Tests the file log server and the process-wide logging helpers, each test in a fresh temporary
 * folder with its own registry file and no installed server. A TFileLogServer gets a base file
 * name, a threshold level and optionally a clock, and appends each entry to a per-day file named
 * by inserting the date before the extension. Lines read "date time, user, action, message" and
 * end in CRLF. TLogUtils calls reach whatever SetLogServer or InitLogServer installed, and the
 * tests expect nothing to happen when no server is installed. Write failures give -1, and the base
 * server gives -25.
 */
#include "foundation/logging/log_utils.h"

#include "platform/codepage.h"
#include "platform/file_update.h"
#include "platform/program_file.h"
#include "platform/registry.h"
#include "tests/platform/without_file_caps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The result of ReadWholeFile is not checked, so each comparison against the returned text is what
// catches a missing or unreadable file.
std::string ReadText(const std::string& f) {
    std::string s;
    ReadWholeFile(f, s);
    return s;
}

// A sandbox: the program "Client" in a temporary folder, a hive of its own,
// and no process-wide log server before or after each test.
class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X characters in place, so the template has to be a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/vexdraw-log-XXXXXX";
        FDir = mkdtemp(tmpl);
        // With the trailing slash, FDir + "Client" names a file inside the sandbox folder.
        FDir += "/";
        SetProgramFileName(FDir + "Client");
        // Overwrite flag 1 replaces any value the environment already had, so every LogLevel the
        // tests read or write stays in this sandbox's file.
        setenv("VEXDRAW_REGISTRY", (FDir + "HKCU.reg").c_str(), 1);
        // Clears any server an earlier test or program start left installed.
        SetLogServer(nullptr);
    }
    void TearDown() override {
        SetLogServer(nullptr);
        SetProgramFileName("");
        unsetenv("VEXDRAW_REGISTRY");
        // Gives the owner full rights on the sandbox folder before removing it.
        fs::permissions(FDir, fs::perms::owner_all);
        fs::remove_all(FDir);
    }
    // A clock that the test moves.
    TFileLogServer::TClock Clock() {
        // The lambda captures this, so a server built with it must not outlive the fixture; tests
        // move time by assigning FNow between calls.
        return [this] { return FNow; };
    }
    std::string FDir;
    TDateTime FNow = EncodeDateTime({2017, 1, 5, 8, 3, 0, 0});
};

TEST_F(Logging, LineFormWithAnEmptyUser) {
    TFileLogServer server(FDir + "Client.log", llAll, Clock());
    EXPECT_EQ(server.WriteLog("", "Get", "M"), 0);
    // The day goes between the base name and ".log" with month and day unpadded, while the time
    // keeps two digits per field; an empty user leaves an empty field between the commas.
    EXPECT_EQ(ReadText(FDir + "Client2017-1-5.log"), "2017-1-5 08:03:00, , Get, M\r\n");
    EXPECT_EQ(server.WriteLogEx("u", "a", "m"), 0);
    EXPECT_EQ(ReadText(FDir + "Client2017-1-5.log"), "2017-1-5 08:03:00, , Get, M\r\n2017-1-5 08:03:00, u, a, m\r\n");
}

TEST_F(Logging, LinesAreInCodePage936) {
    TFileLogServer server(FDir + "Client.log", llAll, Clock());
    EXPECT_EQ(server.WriteLog("用户", "上传", "完成 ✓"), 0);
    const std::string bytes = ReadText(FDir + "Client2017-1-5.log");
    // The check mark has no equivalent in the target code page and becomes "?", so the expected
    // bytes are built from text that already has "?" in its place.
    EXPECT_EQ(bytes, Utf8ToAnsi("2017-1-5 08:03:00, 用户, 上传, 完成 ?\r\n"));
    // Converting back shows the Chinese characters survive the round trip.
    EXPECT_EQ(AnsiToUtf8(bytes), "2017-1-5 08:03:00, 用户, 上传, 完成 ?\r\n");
}

TEST_F(Logging, EntriesAcrossMidnightGoToTwoFiles) {
    // The server is built before its folder exists, so the constructor does not need the folder.
    TFileLogServer server(FDir + "logs/Client.log", llAll, Clock());
    fs::create_directories(FDir + "logs");
    FNow = EncodeDateTime({2017, 1, 31, 23, 59, 59, 0});
    server.Info("", "before", "x");
    FNow = EncodeDateTime({2017, 2, 1, 0, 0, 0, 0});
    server.Info("", "after", "y");
    EXPECT_EQ(ReadText(FDir + "logs/Client2017-1-31.log"), "2017-1-31 23:59:59, , before, x\r\n");
    // Each entry picks its file from its own clock reading; an entry at exactly midnight is
    // written with the date alone and no time.
    EXPECT_EQ(ReadText(FDir + "logs/Client2017-2-1.log"), "2017-2-1, , after, y\r\n");
}

TEST_F(Logging, BaseServerWritesNowhere) {
    TLogServerBase base(llAll);
    // The base server has nowhere to write, so both calls return -25.
    EXPECT_EQ(base.WriteLog("", "a", "m"), -25);
    EXPECT_EQ(base.WriteLogEx("", "a", "m"), -25);
}

TEST_F(Logging, ThresholdDropsLowerLevels) {
    auto server = std::make_shared<TFileLogServer>(FDir + "Client.log", llInfo, Clock());
    SetLogServer(server);
    TLogUtils::All("", "all", "");
    TLogUtils::Debug("", "debug", "");
    TLogUtils::Info("", "info", "");
    TLogUtils::Warn("", "warn", "");
    TLogUtils::Error("", "error", "");
    TLogUtils::Fatal("", "fatal", "");
    // With the threshold at llInfo, All and Debug are dropped and Info through Fatal are written;
    // an empty message still leaves the ", " before CRLF.
    EXPECT_EQ(ReadText(FDir + "Client2017-1-5.log"), "2017-1-5 08:03:00, , info, \r\n"
                                                     "2017-1-5 08:03:00, , warn, \r\n"
                                                     "2017-1-5 08:03:00, , error, \r\n"
                                                     "2017-1-5 08:03:00, , fatal, \r\n");
}

TEST_F(Logging, WithoutAServerNothingHappens) {
    TLogUtils::Error("", "nowhere", "");
    TLogUtils::Debug("", "nowhere", "");
    // With no server installed both calls return without creating anything.
    EXPECT_FALSE(fs::exists(FDir + "logs"));
}

TEST_F(Logging, UnwritableFolderGivesMinusOneAndTheCallerGoesOn) {
    fs::create_directories(FDir + "logs");
    TFileLogServer server(FDir + "logs/Client.log", llAll, Clock());
    // 0500 takes write permission away from the owner; the write is then expected to fail only
    // inside the scope of TWithoutFileCaps.
    chmod((FDir + "logs").c_str(), 0500);
    {
        TWithoutFileCaps asUser;
        EXPECT_EQ(server.WriteLog("", "a", "m"), -1);
        // Error returns nothing and must not throw even though the write fails.
        server.Error("", "a", "m"); // no failure leaves the server
    }
    chmod((FDir + "logs").c_str(), 0700);
    // A write that succeeds after the failed one shows the failure path did not leave the server
    // locked.
    EXPECT_EQ(server.WriteLog("", "b", "m"), 0); // the lock was released
    EXPECT_EQ(ReadText(FDir + "logs/Client2017-1-5.log"), "2017-1-5 08:03:00, , b, m\r\n");
    // A server without a clock on a folder that does not exist also returns -1, so WriteLog does
    // not create missing folders.
    EXPECT_EQ(TFileLogServer(FDir + "missing/Client.log", llAll).WriteLog("", "a", "m"), -1);
}

TEST_F(Logging, ConcurrentWritersLeaveWholeLines) {
    TFileLogServer server(FDir + "Client.log", llAll, Clock());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) server.Warn("T" + std::to_string(t), "step", std::string(100, 'a' + t));
        });
    for (auto& t : threads) t.join();
    const std::string text = ReadText(FDir + "Client2017-1-5.log");
    size_t lines = 0;
    for (size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
    EXPECT_EQ(lines, 800u);
    for (int t = 0; t < 4; ++t) {
        const std::string line = "2017-1-5 08:03:00, T" + std::to_string(t) + ", step, " + std::string(100, 'a' + t) + "\r\n";
        size_t count = 0;
        // Each exact line must occur 200 times; a line interleaved with another thread's bytes
        // would lower a count.
        for (size_t pos = 0; (pos = text.find(line, pos)) != std::string::npos; pos += line.size()) ++count;
        EXPECT_EQ(count, 200u);
    }
}

TEST_F(Logging, ServerByModelLivesInLogsBesideTheProgram) {
    // The extension is replaced with ".log" and the file goes into "logs" beside the program; the
    // dot in the folder "v1.2" is not taken as an extension.
    EXPECT_EQ(TFileLogServer::BaseFileNameOf("/p/Client.exe"), "/p/logs/Client.log");
    EXPECT_EQ(TFileLogServer::BaseFileNameOf("/p/v1.2/Client"), "/p/v1.2/logs/Client.log");
    SetProgramFileName(FDir + "Client.exe");
    // An empty module name means the program file's own name, and CreateByModel creates the logs
    // folder.
    const auto server = TFileLogServer::CreateByModel("", llInfo);
    EXPECT_EQ(server->FileName(), FDir + "logs/Client.log");
    EXPECT_TRUE(fs::is_directory(FDir + "logs"));
    // An unknown module name falls back to the program's name.
    EXPECT_EQ(TFileLogServer::CreateByModel("no-such-module", llInfo)->FileName(), FDir + "logs/Client.log");
}

TEST_F(Logging, InitLogServerWritesTodaysFileBesideTheProgram) {
    // InitLogServer uses the real clock, so the times before and after the calls bracket the day
    // the entry went to, in case midnight passed in between.
    const TDateTime before = Now();
    InitLogServer("", llInfo);
    TLogUtils::Info("", "Start", "消息");
    const TDateTime after = Now();
    const auto server = std::dynamic_pointer_cast<TFileLogServer>(GetLogServer());
    ASSERT_TRUE(server);
    std::string file = server->FileNameOfDay(before);
    if (!fs::exists(file)) file = server->FileNameOfDay(after); // midnight passed meanwhile
    // The date whose file exists gives the expected name.
    const TDateParts d = DecodeDateTime(fs::exists(server->FileNameOfDay(before)) ? before : after);
    EXPECT_EQ(file, FDir + "logs/Client" + std::to_string(d.Year) + "-" + std::to_string(d.Month) + "-" +
                        std::to_string(d.Day) + ".log");
    const std::string text = AnsiToUtf8(ReadText(file));
    // The timestamp is unknown, so the line is only searched for after converting the file back
    // from the code page.
    EXPECT_NE(text.find(", , Start, 消息\r\n"), std::string::npos) << text;
}

TEST_F(Logging, LevelFromTheRegistry) {
    const char* key = "Software\\Corvalen\\Client\\System";
    auto level = [] {
        const auto server = std::dynamic_pointer_cast<TLogServerBase>(GetLogServer());
        // -100 marks that no server derived from TLogServerBase is installed.
        return server ? server->LogLevel() : -100;
    };
    // A level of -1 asks for the registry value; with no value the level is llWarn.
    InitLogServer("", -1);
    EXPECT_EQ(level(), llWarn); // no value
    TRegistryHive hive;
    // The stored integer 1 gives llDebug.
    hive.WriteInteger(key, "LogLevel", 1);
    InitLogServer("", -1);
    EXPECT_EQ(level(), llDebug);
    InitLogServer("/elsewhere/Client.exe", -1); // the name's folder and extension do not count
    EXPECT_EQ(level(), llDebug);
    InitLogServer("", llError); // a given level wins
    EXPECT_EQ(level(), llError);
    // The same name stored as a string is ignored and the level goes back to llWarn.
    hive.WriteString(key, "LogLevel", "1");
    InitLogServer("", -1);
    EXPECT_EQ(level(), llWarn); // not a DWORD
}

} // namespace
