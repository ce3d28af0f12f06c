// The online upgrade worker. From time to time it asks the upgrade service
// whether anything installed here has a newer version: it first brings the
// updater program ("Quellis.exe" beside the program) up to date, then tells
// the service what is installed, downloads every offered file in pieces into
// the download folder and checks each against its announced size and MD5
// digest. It reports by window messages. It never runs what it downloads and
// installs nothing: the main window offers the upgrade and starts the
// updater, which installs the verified files.
#pragma once

#include "foundation/text/string_list.h"
#include "foundation/threads/thread_ex.h"
#include "platform/desktop.h"
#include "webclients/upgrade_manage_svr.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TSysIni;
class TRegSysIni;
class TSysDir;
class TUpgradeCycle;

// Where the worker's window messages go. A text parameter is the address of
// zero-terminated UTF-16 text in this process; text sent with SendMessage is
// valid during the call only. Handle 0 is no window: nothing is delivered.
// Called from the worker's thread and its download threads.
class IUpgradeMessageSink {
public:
    virtual ~IUpgradeMessageSink() = default;
    // Queued for the window; returns at once.
    virtual void PostMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) = 0;
    // Delivered, and waited for until the window has handled it.
    virtual void SendMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) = 0;
};

// Windows on the desktop (platform/desktop.h).
class TDesktopMessageSink : public IUpgradeMessageSink {
public:
    void PostMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) override;
    void SendMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) override;
};

// What is installed, as the upgrade service is told: the program (its class
// from the registry's System/"OEMVersion", programVersion as its name, the
// INI's System/"Ver" as its version), every library registered under the
// registry store's key + "\Installed Library" (Wurl.ini, "WURLLB") and
// + "\Installed Library Kelm" (Sorv.ini, "SORVLB"), and the library of
// System/"ClzimbDir" + "Zimb.ini". Libraries whose file is missing are left out.
std::unique_ptr<TUpgradeFileParaList> BuildInstalledList(TSysIni& ini, TRegSysIni& reg,
                                                         const std::string& programVersion);

class TOnlineUpGradeThread : public TThreadEx {
public:
    // The window messages of the worker.
    static constexpr uint32_t MSG_UPGRADE_PROGRESS = 0x082A; // upgrade window: the progress records
    static constexpr uint32_t MSG_UPGRADE_STATE = 0x082B;    // main window: the summary
    static constexpr uint32_t MSG_UPGRADE_STATUS = 0x082C;   // both: the steps of a cycle
    static constexpr uint32_t MSG_UPGRADE_NOTICE = 0x082F;   // upgrade window: pieces and notices
    static constexpr uint32_t WM_CLOSE = 0x0010;             // asks the updater to close

    static constexpr int32_t kPieceSize = 0x20000;
    static constexpr int kProbeTimeOut = 1000; // ms to connect to the service
    static constexpr uint16_t kProbePort = 80; // when the URL names none
    static constexpr int kCloseLooks = 3001;   // looks for a closing updater window...
    static constexpr int kCloseLookMs = 50;    // ...this far apart
    static constexpr uint32_t kMaxCheckInterval = 1800000;
    // Consecutive piece answers without a byte after which a file fails.
    static constexpr int kMaxEmptyPieces = 5;
    static constexpr const char* kUpdaterTitle = "Quellis";
    static constexpr const char* kUpdaterFile = "Quellis.exe";
    static constexpr const char* kDownloadFolder = "UpgradeFile";
    static constexpr const char* kMainProgramFile = "ExeUpData.zip";
    static constexpr const char* kUpgradeNotesFile = "升级说明.chm";

    // Created suspended, with the client on the registry's "OnLineUpgradeUrl"
    // and the interval from "CheckUpgradeTimer". The stores and the folder
    // set must outlive the worker; so must ui outlive its download threads
    // (WaitForDownloads). Messages go to sink, the desktop when none.
    TOnlineUpGradeThread(IMainThread& ui, TSysIni& ini, TRegSysIni& reg, TSysDir& dir,
                         std::shared_ptr<IUpgradeMessageSink> sink = nullptr);
    // Ends the check cycle (without waiting for a download: those stop at
    // their next piece and keep what they have for the next run).
    ~TOnlineUpGradeThread() override;
    const char* ClassName() const override { return "TOnlineUpGradeThread"; }

    // Set before the first StartEvent; any thread may read them.
    TDesktopHandle MainFormHandle() const;
    void SetMainFormHandle(TDesktopHandle v);
    TDesktopHandle UpFormHandle() const;
    void SetUpFormHandle(TDesktopHandle v);
    std::string UserMacID() const;
    void SetUserMacID(const std::string& v);

    // Read from any thread, consistent with each other at the moment of the call.
    // "总共需要更新的软件及库有N个" with the verified and failed counts; empty
    // before the first offer.
    std::string HitMessage() const;
    int AllDownLoadFileCount() const;
    int AllDownLoadFileProgress() const;
    // The last summary posted to the main window.
    std::string UpMsg() const;
    TStrings DownLoadedFiles() const;
    TStrings DownLoadedFailFiles() const;
    // reader sees the progress records of the current cycle, under the lock
    // that the downloads take to update them (MSG_UPGRADE_PROGRESS names
    // them); it must not call back into the worker.
    void ReadProgress(const std::function<void(const TDownLoadFileList&)>& reader) const;

    const std::string& UpgradeUrl() const { return FUpgradeUrl; }
    bool HasSvr() const;
    // Download threads that have not yet reported their end to the main thread.
    int DownloadsRunning() const;
    // Asks the downloads to stop at their next piece; what they have stays
    // for the next run. The destructor does it as well.
    void StopDownloads();
    // Main thread: waits for them, serving the main thread meanwhile.
    bool WaitForDownloads(uint32_t timeoutMs);
    // Pause between two empty piece answers (1000 ms unless changed).
    void SetEmptyPiecePause(uint32_t ms);

    // The folder the offered files are downloaded to: Tmp + "UpgradeFile/".
    std::string DownloadFolder() const;

    // --- the steps of a cycle, on the worker's thread (public for tests)
    // True when the updater is current or has been replaced by a verified copy.
    bool UpdateUpdater();
    // Closes a running updater window; returns the 50 ms pause steps it then
    // waited (0 when no updater window was there).
    int CloseRunningUpdater();

    // --- rules
    // The host and port the service is probed on: the third "/"-piece of the
    // URL split at its first ":"; port 80 without a port or with one that is
    // no number. False when the host is empty.
    static bool SplitProbeAddress(const std::string& url, std::string& host, uint16_t& port);
    // Whether a TCP connection to the URL's host and port opens within 1000 ms.
    static bool ServerReachable(const std::string& url);
    // "CheckUpgradeTimer" as an interval: above 1800000 (negative values
    // taken as unsigned) becomes 1800000.
    static uint32_t ClampCheckInterval(int32_t setting);
    // "UpdateDelay": up to 200 becomes 200, from 5000 on 5000.
    static int32_t ClampUpdateDelay(int32_t setting);
    // The 50 ms steps of the pause after closing the updater: delay / 50 + 1.
    static int PauseSteps(int32_t updateDelaySetting);
    // How a file is shown: "主程序" for "ExeUpData.zip", else its version
    // label, else its file name.
    static std::string DisplayName(const TUpgradeFileRec& f);
    // A name that stays inside a folder: not empty, no separator, not "." or "..".
    static bool IsPlainFileName(const std::string& name);

protected:
    // One check cycle: 0, or -1 when the service could not be reached.
    int32_t DoExecute() override;

private:
    void RunUpgrade();
    bool DownloadUpdater(const TUpgradeFileRec& f, const std::string& tmp);
    void StartDownloads(const TUpgradeFileList& offer);
    void SendStatus(int64_t wParam, const std::string& text);

    TSysIni& FIni;
    TRegSysIni& FReg;
    TSysDir& FDir;
    std::string FUpgradeUrl;
    // Everything the download threads share; it outlives the worker when they do.
    std::shared_ptr<TUpgradeCycle> FCycle;
};
