// Fixtures for the transfer core: a sandbox (program folder, hive file and
// settings inside a temporary folder), then the sandbox with the reference
// conversion server running in-process on an ephemeral port.
#pragma once

#include "Client/Source/trs_main_form.h"
#include "foundation/logging/log_utils.h"
#include "foundation/threads/main_thread.h"
#include "peers/convd/convd_server.h"
#include "platform/program_file.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"
#include "tests/support/drawing_bytes.h"
#include "tests/support/temp_dir.h"

#include <map>
#include <memory>
#include <vector>

// Records what the controller shows.
class TRecordingView : public ITrsView {
public:
    // Stores the pointer as given; ItemProgressChanged later checks against these pointers.
    void AddListItem(TFileAttrib* job) override { Rows.push_back(job); }
    void ClearListItems() override { Rows.clear(); }
    void ItemStateChanged(TFileAttrib* job, int state) override {
        // Keeps every state shown for each file name in order, so tests can check a sequence and
        // its last entry.
        States[job->Filename()].push_back(state);
        if (OnState) OnState(job, state);
    }
    bool ItemProgressChanged(TFileAttrib* job, const std::string& text) override {
        Progress[job->Filename()] = text;
        // Returns true only while the job still has a row, which mirrors a view that dropped the
        // item.
        return std::find(Rows.begin(), Rows.end(), job) != Rows.end();
    }
    void SetStatusText(int panel, const std::string& text) override { Status[panel] = text; }
    void ShowTrayIcon() override { TrayShown = true; }
    void ShowBalloon(const std::string& title, const std::string& text) override { Balloon = title + "|" + text; }
    void HideToTray() override { Hidden = true; }

    std::vector<TFileAttrib*> Rows;
    std::map<std::string, std::vector<int>> States;
    std::map<std::string, std::string> Progress;
    std::map<int, std::string> Status;
    // Optional hook called after each recorded state change, for example to sample the controller
    // from inside the callback.
    std::function<void(TFileAttrib*, int)> OnState;
    bool TrayShown = false;
    bool Hidden = false;
    std::string Balloon;
};

// Sandbox for the controller: a temporary program folder, a registry hive file, release R13 and no
// log server. Tests call SetIni and then StartCore, which writes the INI and constructs the
// settings objects and the controller in that order.
class TrsSandbox : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetRelease(TRelease::R13);
        FHome = Path("prog");
        std::filesystem::create_directories(FHome);
        // The program file name decides where the INI lives; WriteIni writes FHome +
        // "/VexdrawFile.INI" to match it.
        SetProgramFileName(FHome + "/VexdrawFile");
        setenv("VEXDRAW_REGISTRY", Path("HKCU.reg").c_str(), 1);
        SetLogServer(nullptr);
    }
    void TearDown() override {
        // The controller goes first, because it holds pointers to the settings objects that are
        // destroyed after it.
        FCore.reset();
        FDir.reset();
        FReg.reset();
        FIni.reset();
        SetLogServer(nullptr);
        SetProgramFileName("");
        unsetenv("VEXDRAW_REGISTRY");
        // The release is set back to R13 so that a test which switched to R11 does not leak into
        // the next test.
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }
    // A line of the program's INI file, section System.
    void SetIni(const std::string& key, const std::string& value) { FIniLines[key] = value; }
    void WriteIni() {
        std::string text = "[System]\r\n";
        // The std::map writes keys in sorted order, and a later SetIni for the same key overrides
        // the earlier value.
        for (const auto& [k, v] : FIniLines) text += k + "=" + v + "\r\n";
        WriteAll(FHome + "/VexdrawFile.INI", text);
    }
    TTrsMainForm& StartCore() {
        // The INI is written before the settings objects are created, so they read the values set
        // by the test.
        WriteIni();
        FIni = std::make_unique<TSysIni>();
        FReg = std::make_unique<TRegSysIni>();
        // TSysDir is given references to FIni and FReg, so those must outlive it, which TearDown
        // respects.
        FDir = std::make_unique<TSysDir>(ProgramFileName(), *FIni, *FReg);
        FCore = std::make_unique<TTrsMainForm>(TTrsEnvironment{&FUi, &FView, FIni.get(), FReg.get(), FDir.get()});
        return *FCore;
    }
    // A drawing of size bytes with content from seed.
    std::string MakeDrawing(const std::string& name, size_t size, unsigned seed) {
        const std::string p = Path(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        WriteAll(p, DrawingBytes(size, seed));
        return p;
    }
    // Runs the main-thread loop until done returns true or ms milliseconds pass, and returns
    // whether done was reached.
    bool RunUntil(const std::function<bool()>& done, uint32_t ms = 60000) { return FUi.RunFor(ms, done); }

    std::string FHome;
    std::map<std::string, std::string> FIniLines;
    TPlainMainThread FUi;
    TRecordingView FView;
    std::unique_ptr<TSysIni> FIni;
    std::unique_ptr<TRegSysIni> FReg;
    std::unique_ptr<TSysDir> FDir;
    std::unique_ptr<TTrsMainForm> FCore;
};

// The sandbox with the conversion server on loopback.
class TrsWithServer : public TrsSandbox {
protected:
    void SetUp() override {
        TrsSandbox::SetUp();
        // The server starts first so that its port is known when SetIni("Port") runs inside
        // StartServer.
        StartServer();
        SetIni("Host", "127.0.0.1");
        SetIni("SvrManUrl", "");
        SetIni("CheckInv", "5");
    }
    void TearDown() override {
        // The controller is destroyed before the server, so it never talks to a server that has
        // been torn down.
        FCore.reset();
        FServer.reset();
        TrsSandbox::TearDown();
    }
    // Port 0 lets the server choose one; passing a port restarts on the same one. The Port line
    // only takes effect at the next StartCore.
    void StartServer(uint16_t port = 0) {
        TConvdOptions o;
        o.Port = port;
        o.Root = Path("server");
        o.Converter = FConverter;
        o.ConvertDelay = FConvertDelay;
        FServer = std::make_unique<TConvdServer>(o);
        SetIni("Port", std::to_string(FServer->Port()));
    }
    // FConverter and FConvertDelay are read only by StartServer, so tests set them and then
    // restart the server.
    std::string FConverter;
    std::chrono::milliseconds FConvertDelay{0};
    std::unique_ptr<TConvdServer> FServer;
};
