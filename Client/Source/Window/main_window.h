// The client's main window: the toolbar that adds drawings, the job list
// with its drawn progress column, the status bar with the connection state
// and the upgrade notice, the hint panel on the right (release 1.0.0.13),
// and the notification-area icon. It is a view over the transfer controller
// (TTrsMainForm), which it creates and owns: it shows what the controller
// tells it (ITrsView) and hands the user's commands and the desktop's window
// messages to it. Main thread only, unless a member says otherwise.
#pragma once

#include "Client/Source/Other/unit_online_upgrade_thread.h"
#include "Client/Source/trs_main_form.h"
#include "Client/Source/trs_view.h"
#include "platform/desktop.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QToolButton;
class THintExtend;
class TJobListModel;
class TJobListView;
class TProgressDelegate;
class TTrayIcon;
class TTrsStatusBar;

// The window messages the main window takes from the desktop; the upgrade
// worker's are its own numbers, so sender and receiver cannot drift apart.
enum : uint32_t {
    WM_CLOSE = TOnlineUpGradeThread::WM_CLOSE,
    MSG_UPGRADE_STATE = TOnlineUpGradeThread::MSG_UPGRADE_STATE,
    MSG_SHOW_MAIN = 4925,
    MSG_ADD_FILE = 4926,
    MSG_QUIT = 4927,
};

// The application's title; the main window's title starts with it.
inline constexpr const char* kApplicationTitle = "Nimbrel（自动转T3格式）";

// Makes the hint panel as a child of parent (see hint_form.h).
using THintPanelFactory = std::function<QWidget*(QWidget* parent, TSysIni& ini)>;

struct TTrsWindowEnvironment {
    IMainThread* Ui = nullptr;
    TSysIni* Ini = nullptr;
    TRegSysIni* Reg = nullptr;
    TSysDir* Dir = nullptr;
    // Empty: no hint panel. The older release never has one.
    THintPanelFactory HintPanel;
};

class TTrsMainWindow : public QWidget, public ITrsView {
public:
    // Creates the window hidden, with the controller (the client's start-up)
    // and the window's registration on the desktop.
    explicit TTrsMainWindow(const TTrsWindowEnvironment& env);
    ~TTrsMainWindow() override;

    TTrsMainForm& Core() { return *FCore; }

    // --- ITrsView
    void AddListItem(TFileAttrib* job) override;
    void ClearListItems() override;
    void ItemStateChanged(TFileAttrib* job, int state) override;
    bool ItemProgressChanged(TFileAttrib* job, const std::string& text) override;
    void SetStatusText(int panel, const std::string& text) override;
    void ShowTrayIcon() override;
    void ShowBalloon(const std::string& title, const std::string& text) override;
    void HideToTray() override;

    // --- the user's commands
    // The file dialog, then every acceptable chosen drawing.
    void BtnAddDwgClick();
    // The file list on the clipboard, if any.
    void PasteFileClick();
    // Every acceptable drawing of the list, in order, after waiting for the
    // server host; paths longer than 254 characters are cut.
    void AddDroppedFiles(const std::vector<std::string>& files);
    // Shows the selected row's drawing in the file manager.
    void OpenFilePostClick();
    // Before the list's menu opens: enables its entries.
    void PopMenuLVPopup();
    // "退出(&Q)": ends the program.
    void N1Click();
    // Shows the window again (the icon, a second start).
    void ShowMainWindow();
    // The hint of the list at (x, y): the row's full path and its identity.
    void ListViewHintCheck(QWidget* source, int x, int y, std::string& hintStr, int32_t& showId);
    // The first row whose job is job; -1 when none.
    int FindListItem(const TFileAttrib* job) const;

    // --- upgrade
    // The online-upgrade worker's notice: 1 when every file is downloaded
    // (then the question is asked, unless it is on screen), else found.
    void UpgradeState(int64_t lParam);
    // The upgrade question; Yes starts the updater.
    void AskUpgrade();
    // Starts "Quellis.exe" beside the program with its nine arguments;
    // false when it is not there or does not start.
    bool RunQuellis();
    bool InShowUpdate() const { return FInShowUpdate; }
    // The online-upgrade worker; it reports to this window (MSG_UPGRADE_STATE).
    TOnlineUpGradeThread* UpgradeWorker() const { return FOnlineUpGradeThread.get(); }

    // --- the desktop
    TDesktopHandle Handle() const;
    // Queues a window message to this window, behind those already posted.
    void PostMessage(uint32_t msg, uint64_t wParam, int64_t lParam);
    // A window message (MSG_SHOW_MAIN, MSG_ADD_FILE, MSG_QUIT, MSG_UPGRADE_STATE, WM_CLOSE).
    int64_t HandleMessage(const TDesktopMessage& m);

    // Called once the window has closed for good: the program ends.
    std::function<void()> OnQuit;

    // --- the controls, as the window lays them out
    QWidget* ToolBar1 = nullptr;
    QToolButton* BtnAddDwg = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* BtnPaste = nullptr;
    QWidget* ToolButton4 = nullptr;
    QToolButton* BtnPause = nullptr;
    QToolButton* BtnContinue = nullptr;
    TJobListView* ListView1 = nullptr;
    TJobListModel* ListModel = nullptr;
    QWidget* pnlHintView = nullptr;
    QWidget* FHindForm = nullptr;
    TTrsStatusBar* StatusBar1 = nullptr;
    QMenu* PopMenuLV = nullptr;
    QAction* NDelFinished = nullptr;
    QAction* NPaste = nullptr;
    QAction* NOpenFilePos = nullptr;
    TTrayIcon* TrayIcon1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateToolBar();
    void CreateMenu();
    void Register();
    void UpdateShowState();
    // Waits for the server host, then adds each acceptable drawing; longer paths are cut to maxChars.
    void AddFiles(const std::vector<std::string>& files, size_t maxChars);
    void CloseForGood();

    TTrsWindowEnvironment FEnv;
    TProgressDelegate* FDelegate = nullptr;
    THintExtend* FHintEx = nullptr;
    std::unique_ptr<TTrsMainForm> FCore;
    std::unique_ptr<TDesktopWindow> FDesktop;
    std::unique_ptr<TOnlineUpGradeThread> FOnlineUpGradeThread;
    bool FInShowUpdate = false;
    bool FNotedNoTray = false;
};
