/*
 * Implements the worker-thread family on top of an IMainThread. TThread owns the std::thread, runs
 * Execute once and may delete itself afterwards. TThreadEx's Execute loops: it sleeps on an
 * auto-reset TEvent until StartEvent signals it or Interval elapses, runs DoExecute, then blocks
 * in Synchronize until CmdFinished has run on the main thread. TBackGroundThread's DoExecute turns
 * each wake-up into one attempt of a request, counting attempts down and reporting success or
 * final failure on the main thread. TBackThreadBase runs a single DoExecute and flags completion
 * for WaitExcute.
 */
#include "foundation/threads/thread_ex.h"

#include "foundation/logging/log_server.h"
#include "platform/errors.h"

#include <chrono>
#include <unistd.h>

// ---- TEvent

void TEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSignaled = true;
    }
    FCond.notify_all();
}

void TEvent::Reset() {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignaled = false;
}

bool TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(FMutex);
    auto ready = [&] { return FSignaled; };
    if (timeoutMs == 0xFFFFFFFF)
        FCond.wait(lock, ready);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // Clearing the flag on a successful wait makes the event auto-reset; a timed-out wait leaves
    // the flag untouched.
    FSignaled = false;
    return true;
}

// ---- TThread

TThread::~TThread() {
    if (!FThread.joinable()) return;
    // When FreeOnTerminate deletes the object from Body, this destructor runs on the worker
    // itself, and joining its own thread would raise std::system_error.
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach(); // freeing itself at the end of its body
    else
        FThread.join();
}

void TThread::Start() {
    // exchange makes a second Start return without creating another thread.
    if (FStarted.exchange(true)) return;
    FThread = std::thread([this] { Body(); });
}

void TThread::Body() {
    FThreadID = static_cast<int>(::gettid());
    try {
        Execute();
    } catch (...) {
        // An error ends the body; it never crosses the thread boundary.
    }
    // Set before the self-delete so WaitProcessing pollers see completion; no member may be
    // touched after delete this.
    FFinished = true;
    if (FFreeOnTerminate) delete this;
}

void TThread::WaitFor() {
    if (!FStarted || FThread.get_id() == std::this_thread::get_id()) return;
    // Polls every 5 ms so that a worker blocked in Synchronize gets its call run and can reach the
    // end of Body before the join.
    if (FMain.IsMainThread())
        WaitProcessing(FMain, [this] { return FFinished.load(); }, 0xFFFFFFFF, 5);
    if (FThread.joinable()) FThread.join();
}

// ---- TThreadEx

TThreadEx::TThreadEx(IMainThread& ui) : TThread(ui) {}

TThreadEx::~TThreadEx() {
    StopAndWait();
    Log(llDebug, "Destroy");
}

void TThreadEx::StopAndWait() {
    // Terminate must precede Set: the woken worker checks Terminated right after WaitFor and
    // leaves the loop.
    Terminate();
    FEvent.Set();
    WaitFor();
}

void TThreadEx::Log(int level, const std::string& action, const std::string& msg) {
    if (!FLogServer) return;
    const std::string user = std::string(ClassName()) + "(" + std::to_string(ThreadID()) + ")";
    FLogServer->Log(level, user, action, msg);
}

void TThreadEx::StartEvent() {
    Log(llDebug, "StartEvent");
    FExecuteFinished = false;
    // Signalling before Start means the new worker's first WaitFor returns at once instead of
    // waiting out Interval.
    FEvent.Set();
    FBusy = true;
    Start();
}

void TThreadEx::StopEvent() {
    Log(llDebug, "StopEvent");
    FStoping = true;
}

void TThreadEx::Shutdown() {
    Log(llDebug, "Shutdown");
    Terminate();
    FRetValue = -51;
    FEvent.Set();
}

void TThreadEx::CmdFinished() {
    Log(llDebug, "CmdFinished");
    FExecuteFinished = true;
    if (FOnCmdFinished) FOnCmdFinished(this);
}

void TThreadEx::Execute() {
    Log(llInfo, "Start");
    while (!Terminated()) {
        FBusy = false;
        // With a finite Interval, a timeout also runs a unit; TBackGroundThread relies on this to
        // retry every 2000 ms by default.
        FEvent.WaitFor(FInterval);
        if (Terminated()) break;
        FBusy = true;
        FStoping = false;
        FEvent.Reset();
        // A signal that arrives from here on stays pending for one more unit.
        Log(llDebug, "DoExecute", "Start");
        try {
            FRetValue = DoExecute();
        } catch (const std::exception& e) {
            Log(llError, "Error", e.what());
            // Body catches the rethrow, so the loop ends and the thread finishes; exceptions not
            // derived from std::exception end it without a log line.
            throw;
        }
        Log(llDebug, "DoExecute", "End");
        Synchronize([this] { CmdFinished(); });
        if (Terminated()) break;
    }
    Log(llInfo, "End");
}

// ---- TBackGroundThread

TBackGroundThread::TBackGroundThread(IMainThread& ui) : TThreadEx(ui) {
    SetInterval(2000);
}

TBackGroundThread::TBackGroundThread(IMainThread& ui, uint32_t inv, int32_t tryCnt) : TBackGroundThread(ui) {
    SetInterval(inv);
    FTryCount = tryCnt;
}

TBackGroundThread::TBackGroundThread(IMainThread& ui, TBackThreadProc work, TNotifyEvent callBack, bool autoFree,
                                     uint32_t inv, int32_t tryCnt)
    : TBackGroundThread(ui, inv, tryCnt) {
    FWorkProc = std::move(work);
    FOnCmdSucess = callBack;
    // The callback is copied into the success handler before being moved here; swapping the two
    // lines would leave the success handler empty.
    FOnCmdFailed = std::move(callBack);
    SetFreeOnTerminate(autoFree);
}

TBackGroundThread::~TBackGroundThread() {
    // Stop here, while this class's members still exist.
    StopAndWait();
}

TDataPacket* TBackGroundThread::ResultData() {
    if (FUserResultData) return FUserResultData;
    // The owned packet is created lazily on first use; a packet given by SetResultData always
    // takes precedence.
    if (!FResultData && FResultClass) FResultData = FResultClass->Create();
    return FResultData.get();
}

void TBackGroundThread::Start(TDataPacket* data) {
    FData = data;
    StartGetData();
}

void TBackGroundThread::StartGetData() {
    FDataReady = false;
    FRunTryCount = FTryCount.load();
    StartEvent();
}

void TBackGroundThread::StopGetData() {
    FRunTryCount = 0;
}

TDataPacket* TBackGroundThread::LockData() {
    FLock.lock();
    // Returns with FLock held until UnLockData; the mutex is recursive, so DoWork running under
    // AutoLock can call LockData too.
    return ResultData();
}

void TBackGroundThread::UnLockData() {
    FLock.unlock();
}

int32_t TBackGroundThread::DoWork() {
    if (!FWorkProc) return -1;
    try {
        return FWorkProc(this, FData);
    } catch (const Exception& e) {
        Log(llWarn, "DoWork", e.Message());
        return -1;
    }
}

int32_t TBackGroundThread::DoExecute() {
    // Wake-ups after success or after the attempts are used up do nothing and return -31.
    if (FDataReady || FRunTryCount <= 0) return -31;
    int32_t result;
    try {
        if (FAutoLock) {
            std::lock_guard<std::recursive_mutex> lock(FLock);
            result = DoWork();
        } else {
            result = DoWork();
        }
    } catch (...) {
        result = -1;
    }
    if (result != 0) {
        // StopGetData during the attempt ends the request without a report.
        if (FRunTryCount <= 0) return result;
        // With TryCount 3: failures take the count 3→2 and 2→1 silently, and the third takes it
        // 1→0 and reports failure.
        if (--FRunTryCount > 0) return result;
        Synchronize([this] {
            if (FOnCmdFailed) FOnCmdFailed(this);
        });
    } else {
        FDataReady = true;
        Synchronize([this] {
            if (FOnCmdSucess) FOnCmdSucess(this);
        });
    }
    // For a self-freeing thread this ends the loop after the report, and Body then deletes the
    // object.
    if (FreeOnTerminate()) Terminate();
    return result;
}

// ---- TBackThreadBase / TBackThread

TBackThreadBase::~TBackThreadBase() {
    WaitFor();
}

void TBackThreadBase::Execute() {
    FBusy = true;
    try {
        DoExecute();
    } catch (...) {
        FBusy = false;
        // Set on failure too, so WaitExcute stops waiting when the work throws.
        FWorkDone = true;
        throw;
    }
    FBusy = false;
    FWorkDone = true;
}

int TBackThreadBase::WaitExcute(uint32_t intval) {
    FBusy = true;
    Start();
    const bool done = WaitProcessing(
        MainThread(), [this] { return FWorkDone.load() || Terminated(); }, intval, 50);
    if (FWorkDone) return 0;
    // -2 only when the wait ended because of Terminate without the work having finished.
    if (done && Terminated()) return -2;
    return -1;
}

TBackThread::TBackThread(IMainThread& ui, std::function<void()> proc, std::function<void()> finishProc,
                         bool freeOnTerminate)
    : TBackThreadBase(ui), FProc(std::move(proc)), FFinishProc(std::move(finishProc)) {
    SetFreeOnTerminate(freeOnTerminate);
}

void TBackThread::DoExecute() {
    FProc();
    if (FFinishProc) Synchronize(FFinishProc);
}
