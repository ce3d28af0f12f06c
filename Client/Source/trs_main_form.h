// The transfer controller and scheduler: the job list and the rules by which
// a job goes from added to converted, the running workers, the timers and
// background steps that upload, probe, download and resume, start-up and
// shutdown. Plain C++ on the main thread; it shows itself through ITrsView,
// and reaches the main thread's loop and timers through IMainThread.
#pragma once

#include "Client/Source/file_attrib.h"
#include "Client/Source/trs_view.h"
#include "foundation/threads/main_thread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSysIni;
class TRegSysIni;
class TSysDir;
class TFileThread;
class IServiceMan;
class TThreadEx;

// The process-wide objects the controller works with; all outlive it.
struct TTrsEnvironment {
    IMainThread* Ui = nullptr;
    ITrsView* View = nullptr;
    TSysIni* Ini = nullptr;
    TRegSysIni* Reg = nullptr;
    TSysDir* Dir = nullptr;
};

// One waiting job in the wait table.
struct TWaitFileItem {
    std::string FileName;
    int32_t StartTime = 0; // tick count when the wait began or restarted
    int32_t LastTime = 0;  // tick count of the last check
};

// Display states of a job.
enum : int {
    dsNew = -1,
    dsUploading = 0,
    dsUploadPaused = 1,
    dsDownloading = 2,
    dsDownloadPaused = 3,
    dsWaiting = 4,
    dsDone = 5,
    dsBlack = 6,
};

// Receives progress of a job's transfer (the main window).
class IHostProgress {
public:
    virtual ~IHostProgress() = default;
    virtual void UpdateProgress(TFileAttrib* data, int typ, int32_t position, int32_t total) = 0;
};

class TTrsMainForm : public IHostProgress {
public:
    static constexpr int kMaxTransThrd = 5;
    static constexpr uint16_t kServerPort = 8091;
    static constexpr uint32_t kMaxFileSize = 102400000;

    // Start-up: log, job list, identity, settings, host lookup, timers.
    explicit TTrsMainForm(const TTrsEnvironment& env);
    // Program end: asks the workers to stop, waits (bounded) until they and
    // the background steps have reported, and releases everything. A late
    // completion finds no controller and does nothing.
    ~TTrsMainForm() override;
    TTrsMainForm(const TTrsMainForm&) = delete;
    TTrsMainForm& operator=(const TTrsMainForm&) = delete;

    // --- jobs
    bool IsValidFile(const std::string& fileName) const;
    bool IsFinishedFileName(const std::string& fileName) const;
    // Adds a job for a valid drawing unless one exists; then fills upload slots.
    void AddFile(const std::string& fileName);
    // AddFile for several drawings, in their order. Their MD5 texts are
    // computed on background threads while the main loop keeps running, so
    // that a large drop does not freeze the window.
    void AddFiles(const std::vector<std::string>& files);
    static TDateTime GetFileModifyTime(const std::string& fileName);
    TFileAttrib* GetFileItem(const std::string& fileName);
    // Removes finished and failed jobs and rebuilds the rows.
    void NDelFinishedClick();
    // Waits up to 10 s for the server host, serving the main loop.
    void WaitForServerHost();
    static int UpdateItemState(const TFileAttrib* job);

    int GetInUploadCount();
    static bool IsFileWait(const TFileAttrib* job);
    int GetInDownloadCount(std::vector<TFileAttrib*>& waitList);

    std::string GetServerFileName(const TFileAttrib* job) const;
    std::string GetFinishedServerName(const TFileAttrib* job) const;
    std::string GetTargetFileName(const std::string& fileName) const;
    std::string GetSourceFileName(const std::string& target) const;

    void AddFileThread(TFileThread* thrd);
    void RemoveFileThread(TFileThread* thrd);
    void PauseFileThreads();
    int RunningThreadCount();

    std::string GetUserId();
    static std::string GetMacAddress();
    static std::string GetUserMacId();

    // --- lifecycle driven by the window or front-end
    // The first time the window is shown: start the upgrade delay, drop
    // finished jobs, build the rows, resume.
    void FirstShow();
    // Closing: with canClose the workers are asked to stop; the job list is
    // saved in every case; without canClose the window hides to the tray.
    void CloseQuery(bool canClose);
    void SaveJobList();

    // --- scheduler
    void StartUpload();
    void UploadFile(TFileAttrib* job, bool force);
    void StartDownload();
    void DownloadFile(TFileAttrib* job, bool force);
    void DoContinueTask();
    void ContinueUpLoad();
    void ContinueDownLoad();
    void UpdateProgress(TFileAttrib* data, int typ, int32_t position, int32_t total) override;
    // The pause command.
    void Pause();
    static std::string FormatProgress(int32_t position, int32_t total);
    // Milliseconds from start to now on the wrapping 32-bit tick counter.
    static int32_t TickElapsed(int32_t now, int32_t start);

    // --- state for the window and tests (main thread)
    TFileAttribs& Jobs() { return FActFiles; }
    std::recursive_mutex& JobsLock() { return FJobsLock; }
    std::string ServerHost() const;
    const std::string& UserId() const { return FUserId; }
    bool Paused() const { return FPause; }
    bool InConnected() const { return FInConnected; }
    bool CanClose() const { return FCanclose; }
    void SetCanClose(bool v) { FCanclose = v; }
    int32_t MaxWaitTime() const { return MaxWaitTime_; }
    int CheckInterval() const { return FCheckInv; }
    const std::string& FileExt() const { return FFileExt; }
    const std::string& FinishedFileExt() const { return FFinishedFileExt; }
    const std::string& ManServerUrl() const { return FManServerUrl; }
    uint16_t ServerPort() const { return FServerPort; }
    // The online-upgrade worker's wake-up, set by whoever owns that worker.
    void SetUpgradeWorker(TThreadEx* worker) { FOnlineUpGradeThread = worker; }
    // True while no background step (host lookup, probe, check) runs.
    bool Idle() const { return FBackground == 0; }

private:

    // What a new job records about its drawing.
    struct TDrawingFacts {
        int64_t Size = 0;
        TDateTime ModiDate = 0;
        std::string HashCode;
    };
    static TDrawingFacts ReadDrawingFacts(const std::string& fileName);
    // Adds the job from facts read earlier; a drawing changed since is read again.
    void AddJob(const std::string& fileName, TDrawingFacts facts);

    void LoadJobList();
    void ReadSettings();
    void StartHostLookup();
    std::string GetServiceHostEx(const std::string& fileId);
    int32_t FindFinishedFiles(const std::string& userId, const std::string& host, std::vector<TFileAttrib*>& queue,
                              uint16_t port);
    bool CheckConnect();
    void UploadFinished(TFileThread* sender, const std::string& souFileName, const std::string& tagFileName,
                        int32_t retValue);
    void DownloadFinished(TFileThread* sender, const std::string& souFileName, const std::string& tagFileName,
                          int32_t retValue);
    void RefreshRow(TFileAttrib* job);
    void RebuildRows();
    void RemoveFinishedJobs();
    // Runs work on a background thread, then done on the main thread.
    void RunInBackground(std::function<void()> work, std::function<void()> done);
    // fn wrapped to do nothing once the controller is ending or gone: for
    // timers, worker completions and calls handed to the main loop.
    template <class F>
    auto WhileAlive(F fn) const {
        return [alive = std::weak_ptr<std::atomic<bool>>(FAlive), fn = std::move(fn)](auto&&... args) {
            if (auto a = alive.lock(); a && *a) fn(std::forward<decltype(args)>(args)...);
        };
    }
    std::string JobListFileName() const;

    TTrsEnvironment FEnv;
    IMainThread& FUi;
    ITrsView& FView;

    std::string FRoot;
    TFileAttribs FActFiles;
    std::recursive_mutex FJobsLock; // the job list's lock
    int FMaxTransThrd = kMaxTransThrd;
    mutable std::mutex FHostLock;
    std::string FServerHost; // published once by the host lookup
    std::string FManServerUrl;
    std::shared_ptr<IServiceMan> FManSvr;
    bool FInTimer = false;
    std::vector<TFileAttrib*> FNeedDownlist;
    std::string FUserId;
    bool FPause = false;
    bool FCanclose = false;
    std::mutex FRunLock; // the running-worker list's lock; taken after FJobsLock, never before
    std::vector<TFileThread*> FRunThreads;
    bool FFirstShow = true;
    std::atomic<bool> FInConnected{false};
    TThreadEx* FOnlineUpGradeThread = nullptr;
    int32_t MaxWaitTime_ = 300000;
    std::map<std::string, TWaitFileItem> FWaitFileItems;
    bool FInTimerContinueTimer = false;
    bool FClosing = false; // the program is ending: no transfer starts any more

    std::string FFileExt = ".dwg";
    std::string FFinishedFileExt = "_T3.dwg";
    int FCheckInv = 10;
    uint16_t FServerPort = kServerPort;
    int FTimer1 = 0;         // probe timer id, 0 while off
    int FTimerContinue = 0;  // connection timer id
    int FTimerUpdate = 0;    // upgrade delay id, 0 while off
    std::atomic<int> FBackground{0};
    // True until destruction starts; callbacks that may outlive the controller check it.
    std::shared_ptr<std::atomic<bool>> FAlive;
};
