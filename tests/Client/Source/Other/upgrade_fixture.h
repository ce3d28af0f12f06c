// Fixtures for the online upgrade worker: a sandbox (program folder, hive,
// private desktop folder and the settings stores inside a temporary folder)
// with two windows on that desktop that record the worker's messages; then
// the sandbox with the reference upgrade manager serving a folder of files
// on an ephemeral loopback port.
#pragma once

#include "Client/Source/Other/unit_online_upgrade_thread.h"
#include "foundation/threads/main_thread.h"
#include "peers/websvc/upgrade_manager.h"
#include "peers/websvc/websvc_server.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/program_file.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"
#include "tests/support/temp_dir.h"
#include "transfer/md5.h"

#include <httplib.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using TWorker = TOnlineUpGradeThread;

// One window message as a recording window saw it.
struct TSeenMessage {
    uint32_t Msg = 0;
    int64_t WParam = 0;
    int64_t LParam = 0;
    bool Sent = false;
    std::string Text; // the text lParam points at, for a sent status message that carries one
};

// A window on the desktop that records every message it is given. Its
// handler runs on the window's own thread, while a sender waits.
class TRecordingWindow {
public:
    explicit TRecordingWindow(const std::string& title)
        : FWindow(title, [this](const TDesktopMessage& m) { return Record(m); }) {}
    TDesktopHandle Handle() const { return FWindow.Handle(); }
    std::vector<TSeenMessage> Messages() const {
        std::lock_guard lock(FLock);
        return FMessages;
    }
    std::vector<TSeenMessage> Messages(uint32_t msg) const {
        std::vector<TSeenMessage> some;
        for (const TSeenMessage& m : Messages())
            if (m.Msg == msg)
                some.push_back(m);
        return some;
    }
    // The texts of the sent status messages, in order.
    std::vector<std::string> StatusTexts() const {
        std::vector<std::string> texts;
        for (const TSeenMessage& m : Messages(TWorker::MSG_UPGRADE_STATUS))
            if (!m.Text.empty())
                texts.push_back(m.Text);
        return texts;
    }
    void Clear() {
        std::lock_guard lock(FLock);
        FMessages.clear();
    }
    // handler runs on the window's thread for each message, after it is recorded.
    void SetOnMessage(std::function<void(const TSeenMessage&)> handler) {
        std::lock_guard lock(FLock);
        FOnMessage = std::move(handler);
    }

private:
    int64_t Record(const TDesktopMessage& m) {
        TSeenMessage seen{m.Msg, static_cast<int64_t>(m.WParam), m.LParam, m.Sent, {}};
        if (m.Sent && m.Msg == TWorker::MSG_UPGRADE_STATUS && m.LParam != 0 && m.LParam != -3)
            seen.Text = Utf16ToUtf8(reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(m.LParam)));
        std::function<void(const TSeenMessage&)> handler;
        {
            std::lock_guard lock(FLock);
            FMessages.push_back(seen);
            handler = FOnMessage;
        }
        if (handler)
            handler(seen);
        return 0;
    }

    mutable std::mutex FLock;
    std::vector<TSeenMessage> FMessages;
    std::function<void(const TSeenMessage&)> FOnMessage;
    TDesktopWindow FWindow;
};

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

class UpgradeSandbox : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetRelease(TRelease::R13);
        FHome = Path("prog") + "/";
        std::filesystem::create_directories(FHome);
        SetProgramFileName(FHome + "VexdrawFile");
        setenv("VEXDRAW_REGISTRY", Path("HKCU.reg").c_str(), 1);
        const std::string desktop = Path("desktop");
        std::filesystem::create_directories(desktop);
        chmod(desktop.c_str(), 0700);
        setenv("VEXDRAW_DESKTOP", desktop.c_str(), 1);
        FIni = std::make_unique<TSysIni>();
        FReg = std::make_unique<TRegSysIni>();
        FDirs = std::make_unique<TSysDir>(ProgramFileName(), *FIni, *FReg);
        FMain = std::make_unique<TRecordingWindow>("UpgradeMain");
        FUp = std::make_unique<TRecordingWindow>("UpgradeWindow");
    }
    void TearDown() override {
        EndWorker();
        FMain.reset();
        FUp.reset();
        FDirs.reset();
        FReg.reset();
        FIni.reset();
        SetProgramFileName("");
        unsetenv("VEXDRAW_REGISTRY");
        unsetenv("VEXDRAW_DESKTOP");
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }

    TWorker& StartWorker() {
        FWorker = std::make_unique<TWorker>(FUi, *FIni, *FReg, *FDirs);
        FWorker->SetMainFormHandle(FMain->Handle());
        FWorker->SetUpFormHandle(FUp->Handle());
        FWorker->SetUserMacID("@@00A1B2C3D4E5F6");
        FWorker->SetEmptyPiecePause(0);
        FWorker->SetOnCmdFinished([this](TThreadEx* w) { FCycleResults.push_back(w->RetValue()); });
        return *FWorker;
    }
    // Wakes the worker for one cycle and serves the main thread until it has ended.
    int32_t RunCycle() {
        const size_t before = FCycleResults.size();
        FWorker->StartEvent();
        EXPECT_TRUE(RunUntil([&] { return FCycleResults.size() > before; })) << "the cycle did not end";
        return FCycleResults.size() > before ? FCycleResults.back() : 99;
    }
    void EndWorker() {
        if (!FWorker)
            return;
        FWorker->StopDownloads();
        EXPECT_TRUE(FWorker->WaitForDownloads(60000));
        FWorker.reset();
    }
    bool RunUntil(const std::function<bool()>& done, uint32_t ms = 60000) { return FUi.RunFor(ms, done); }
    // Posted messages arrive on their own time: waits until the window holds count of msg.
    bool WaitForMessages(const TRecordingWindow& w, uint32_t msg, size_t count) {
        return RunUntil([&] { return w.Messages(msg).size() >= count; });
    }

    std::string DownloadPath(const std::string& name) const { return FWorker->DownloadFolder() + name; }

    std::string FHome;
    TPlainMainThread FUi;
    std::unique_ptr<TSysIni> FIni;
    std::unique_ptr<TRegSysIni> FReg;
    std::unique_ptr<TSysDir> FDirs;
    std::unique_ptr<TRecordingWindow> FMain;
    std::unique_ptr<TRecordingWindow> FUp;
    std::unique_ptr<TWorker> FWorker;
    std::vector<int32_t> FCycleResults;
};

// A GetFileData request as the service saw it.
struct TPieceRequest {
    std::string FileName;
    int32_t StartPos = 0;
};

// The sandbox with the reference upgrade manager.
class UpgradeWithService : public UpgradeSandbox {
protected:
    void SetUp() override {
        UpgradeSandbox::SetUp();
        FRoot = Path("upgrade") + "/";
        std::filesystem::create_directories(FRoot);
        TWebSvcOptions options;
        options.Port = 0;
        options.UpgradeRoot = FRoot;
        FService =
            std::make_unique<TWebSvcServer>(options, [this](const httplib::Request& req) { Observe(req); });
        FReg->WriteString("System", "OnLineUpgradeUrl",
                          "http://127.0.0.1:" + std::to_string(FService->Port()) + kUpgradeManagePath);
        FReg->WriteString("System", "OEMVersion", "Vexdraw");
        WriteAll(FHome + "VexdrawFile.INI", "[System]\r\nVer=1.0.0.13\r\n");
    }
    void TearDown() override {
        EndWorker();
        FService.reset();
        UpgradeSandbox::TearDown();
    }

    // A file below the served folder.
    std::string Serve(const std::string& path, const std::string& bytes) {
        const std::string p = FRoot + path;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        WriteAll(p, bytes);
        return bytes;
    }
    void SetManifest(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        WriteAll(FRoot + "manifest.txt", text);
    }

    std::vector<TPieceRequest> Pieces() {
        std::lock_guard lock(FSeenLock);
        return FPieces;
    }
    std::vector<std::string> Commands() {
        std::lock_guard lock(FSeenLock);
        return FCommands;
    }
    // Runs for every request before it is answered (on a server thread).
    std::function<void(const std::string& command, const httplib::Request&)> OnRequest;

    std::string FRoot;
    std::unique_ptr<TWebSvcServer> FService;

private:
    void Observe(const httplib::Request& req) {
        const std::string command = req.path.substr(req.path.rfind('/') + 1);
        {
            std::lock_guard lock(FSeenLock);
            FCommands.push_back(command);
            if (command == "GetFileData")
                FPieces.push_back({DecodeParamValue(req.get_param_value("fileName")),
                                   std::stoi(req.get_param_value("startPos"))});
        }
        if (OnRequest)
            OnRequest(command, req);
    }

    std::mutex FSeenLock;
    std::vector<std::string> FCommands;
    std::vector<TPieceRequest> FPieces;
};
