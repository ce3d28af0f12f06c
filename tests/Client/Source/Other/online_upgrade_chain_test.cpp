// The whole upgrade chain with the real main window: the worker, wired to the
// window as the program wires it, fetches an offer from the reference upgrade
// manager, replaces the updater with the service's Quellis.exe and downloads
// the files; the window then asks, Yes starts the reference updater, which
// records its nine arguments and the verified files it finds.
#include "upgrade_fixture.h"

#include "Client/Source/Window/main_window.h"
#include "Client/Source/Window/qt_main_thread.h"
#include "Client/Source/Window/status_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <unistd.h>

namespace {

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

void CloseAnyUpdater() {
    if (const TDesktopHandle q =
            FindDesktopWindow([](const std::string& t) { return t == TWorker::kUpdaterTitle; }))
        SendDesktopMessage(q, TWorker::WM_CLOSE, 0, 0);
}

class UpgradeChain : public UpgradeWithService {
protected:
    void SetUp() override {
        UpgradeWithService::SetUp();
        // The transfers go nowhere: no service manager, a conversion port that refuses.
        WriteAll(FHome + "VexdrawFile.INI",
                 "[System]\r\nVer=1.0.0.13\r\nSvrManUrl=\r\nHost=127.0.0.1\r\nPort=1\r\n");
        FRecord = Path("quellis-record.txt");
        setenv("QUELLIS_RECORD", FRecord.c_str(), 1);
    }
    void TearDown() override {
        CloseAnyUpdater();
        EndWorker();
        FWindow.reset();
        FQt.reset();
        unsetenv("QUELLIS_RECORD");
        UpgradeWithService::TearDown();
    }

    std::string FRecord;
    std::unique_ptr<TQtMainThread> FQt;
    std::unique_ptr<TTrsMainWindow> FWindow;
};

TEST_F(UpgradeChain, DownloadedUpgradeIsOfferedAndYesStartsTheUpdater) {
    const std::string exe = Serve("Vexdraw/ExeUpData.zip", RandomBytes(300000, 21));
    std::ifstream quellis(VEXDRAW_QUELLIS, std::ios::binary);
    Serve("Quellis/Quellis.exe", std::string(std::istreambuf_iterator<char>(quellis), {}));
    SetManifest({"Quellis|1.0.0.2|Quellis.exe|Quellis/Quellis.exe",
                 "Vexdraw|1.0.0.14|ExeUpData.zip|Vexdraw/ExeUpData.zip"});
    const std::string url = FReg->ReadString("System", "OnLineUpgradeUrl", "");
    FReg->WriteString("System", "UpdateDelay", "0");

    FQt = std::make_unique<TQtMainThread>();
    FWindow = std::make_unique<TTrsMainWindow>(
        TTrsWindowEnvironment{FQt.get(), FIni.get(), FReg.get(), FDirs.get(), {}});
    // The window's start-up wrote the program's own service address; this test has its own.
    FReg->WriteString("System", "OnLineUpgradeUrl", url);

    // Wired as the program does: both windows are the main window.
    FWorker = std::make_unique<TWorker>(*FQt, *FIni, *FReg, *FDirs);
    FWorker->SetMainFormHandle(FWindow->Handle());
    FWorker->SetUpFormHandle(FWindow->Handle());
    FWorker->SetUserMacID(TTrsMainForm::GetUserMacId());
    ASSERT_NE(FWindow->Handle(), 0u);

    // The question, answered Yes once it is on screen.
    bool asked = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || asked)
            return;
        asked = true;
        EXPECT_EQ(box->text().toStdString(), "发现新版本，确认升级到最新版？");
        EXPECT_TRUE(FWindow->InShowUpdate());
        box->button(QMessageBox::Yes)->click();
    });
    answer.start(20);

    FWorker->StartEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(FRecord); }, 120000))
        << "no updater started";
    EXPECT_TRUE(asked);
    EXPECT_EQ(FWindow->StatusBar1->PanelText(1).toStdString(), "新版本下载完成");
    EXPECT_EQ(FWorker->UpMsg(), "成功下载更新包1个");
    EXPECT_EQ(ReadAll(DownloadPath("ExeUpData.zip")), exe);

    const std::vector<std::string> expected = {"args=9",
                                               "arg1=" + ProgramFileName(),
                                               "arg2=" + FWindow->windowTitle().toStdString(),
                                               "arg3=" + TTrsMainForm::GetUserMacId(),
                                               "arg4=Vexdraw",
                                               "arg5=1.0.0.13",
                                               "arg6= ",
                                               "arg7=120",
                                               "arg8=" + std::to_string(getpid()),
                                               "arg9=" + std::to_string(FWindow->Handle()),
                                               "verified=ExeUpData.zip"};
    EXPECT_EQ(Lines(FRecord), expected);

    // The started updater is the verified copy that the worker placed, and it closes when asked.
    EXPECT_EQ(ReadAll(FHome + TWorker::kUpdaterFile), ReadAll(FRoot + "Quellis/Quellis.exe"));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return FindDesktopWindow([](const std::string& t) { return t == "Quellis"; }); }, 30000));
    EXPECT_EQ(FWorker->CloseRunningUpdater(), 5);
    EXPECT_EQ(FindDesktopWindow([](const std::string& t) { return t == "Quellis"; }), 0u);
}

} // namespace
