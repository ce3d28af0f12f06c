// Fixtures for the window: a sandbox (program folder, hive file, desktop
// folder and settings inside a temporary folder), then the sandbox with the
// reference conversion server on loopback and the real window over the real
// core on Qt's event loop.
#pragma once

#include "Client/Source/Window/hint_form.h"
#include "Client/Source/Window/job_list_model.h"
#include "Client/Source/Window/main_window.h"
#include "Client/Source/Window/qt_main_thread.h"
#include "Client/Source/file_attrib.h"
#include "foundation/logging/log_utils.h"
#include "foundation/packets/class_factory.h"
#include "peers/convd/convd_server.h"
#include "platform/program_file.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"
#include "tests/support/drawing_bytes.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <map>
#include <memory>

// A test sets its settings with SetIni, StartServer or NoServer first; nothing reaches disk until
// StartWindow writes the INI from FIniLines and builds the settings objects, the UI thread and the
// window.
class WindowSandbox : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The release is reset here and again in TearDown, so a test that switches to R11 does not
        // carry it into the next test.
        SetRelease(TRelease::R13);
        FHome = Path("prog");
        std::filesystem::create_directories(FHome);
        SetProgramFileName(FHome + "/VexdrawFile");
        setenv("VEXDRAW_REGISTRY", Path("HKCU.reg").c_str(), 1);
        setenv("VEXDRAW_DESKTOP", Path("desk").c_str(), 1);
        SetLogServer(nullptr);
        SetIni("SvrManUrl", "");
        SetIni("Host", "127.0.0.1");
        SetIni("CheckInv", "5");
        SetIni("T3HelpUrl", "about:blank");
    }
    // Members are released in reverse of their creation in StartWindow: the window holds pointers
    // to the UI thread and settings, and TSysDir holds references to FIni and FReg, so each goes
    // before what it uses.
    void TearDown() override {
        FWindow.reset();
        FUi.reset();
        FDir.reset();
        FReg.reset();
        FIni.reset();
        FServer.reset();
        SetLogServer(nullptr);
        SetProgramFileName("");
        unsetenv("VEXDRAW_REGISTRY");
        unsetenv("VEXDRAW_DESKTOP");
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }
    // A later call for the same key replaces the earlier value; the map writes keys in sorted
    // order, one line each.
    void SetIni(const std::string& key, const std::string& value) { FIniLines[key] = value; }
    // The conversion server on an ephemeral port; without it every connection is refused.
    void StartServer() {
        TConvdOptions o;
        // Port 0 lets the server pick a free port, which Port() then reports for the INI.
        o.Port = 0;
        o.Root = Path("server");
        FServer = std::make_unique<TConvdServer>(o);
        SetIni("Port", std::to_string(FServer->Port()));
    }
    // A port where nothing listens, so no transfer ever moves.
    void NoServer() {
        TConvdOptions o;
        o.Port = 0;
        o.Root = Path("server");
        // The temporary server is destroyed at the end of this statement, so the port it was given
        // has no listener when the window later connects.
        const uint16_t port = TConvdServer(o).Port();
        SetIni("Port", std::to_string(port));
    }
    TTrsMainWindow& StartWindow(bool hintPanel = true) {
        std::string text = "[System]\r\n";
        for (const auto& [k, v] : FIniLines) text += k + "=" + v + "\r\n";
        WriteAll(FHome + "/VexdrawFile.INI", text);
        FIni = std::make_unique<TSysIni>();
        FReg = std::make_unique<TRegSysIni>();
        // Uses the program file name from SetUp; FIni and FReg must outlive FDir, which is why
        // they are separate members.
        FDir = std::make_unique<TSysDir>(ProgramFileName(), *FIni, *FReg);
        FUi = std::make_unique<TQtMainThread>();
        TTrsWindowEnvironment env{FUi.get(), FIni.get(), FReg.get(), FDir.get(), {}};
        // Without the hint panel, env.HintPanel stays empty as initialised above.
        if (hintPanel) env.HintPanel = CreateHintForm;
        FWindow = std::make_unique<TTrsMainWindow>(env);
        return *FWindow;
    }
    // Shows the window as the program does when its loop starts.
    void ShowWindow() {
        FWindow->show();
        // A failed assert returns only from this helper; the calling test continues unless it
        // checks for a fatal failure.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    std::string MakeDrawing(const std::string& name, size_t size = 4000, unsigned seed = 1) {
        const std::string p = Path(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        WriteAll(p, DrawingBytes(size, seed));
        return p;
    }
    // qWaitFor keeps serving Qt events while it polls, so queued calls to the window run during
    // the wait; 30 s by default.
    static bool WaitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }
    // The paths of the rows, in order.
    std::vector<std::string> RowPaths() const {
        std::vector<std::string> paths;
        for (int r = 0; r < FWindow->ListModel->rowCount(); ++r) paths.push_back(FWindow->ListModel->Job(r)->Filename());
        return paths;
    }
    int JobCount() {
        // The job list is read under the core's own recursive lock so the count is consistent with
        // any change the core makes.
        std::lock_guard<std::recursive_mutex> lock(FWindow->Core().JobsLock());
        return FWindow->Core().Jobs().Count();
    }

    // Declared first, so the factory and the scope built on it outlive every other member, the
    // window included.
    TClassFactory FClassFactory;
    TClassFactoryScope FUseClassFactory{FClassFactory};
    std::string FHome;
    std::map<std::string, std::string> FIniLines;
    std::unique_ptr<TConvdServer> FServer;
    std::unique_ptr<TSysIni> FIni;
    std::unique_ptr<TRegSysIni> FReg;
    std::unique_ptr<TSysDir> FDir;
    std::unique_ptr<TQtMainThread> FUi;
    std::unique_ptr<TTrsMainWindow> FWindow;
};
