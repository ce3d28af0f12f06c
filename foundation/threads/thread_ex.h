// Worker threads that report to the main thread: TThreadEx (wakes on an
// event or an interval and runs one unit of work), TBackGroundThread (a
// request on a packet with a bounded number of attempts) and TBackThread
// (one closure on its own thread, then one on the main thread).
#pragma once

#include "foundation/packets/data_packet.h"
#include "foundation/threads/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ILogServer;

// An auto-reset event.
class TEvent {
public:
    void Set();
    void Reset();
    // True when signalled within timeoutMs (0xFFFFFFFF: no limit); the signal is consumed.
    bool WaitFor(uint32_t timeoutMs);

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FSignaled = false;
};

// The platform thread: created suspended, started once, may free itself
// when its body ends.
class TThread {
public:
    virtual ~TThread();
    // Starts the body on a new thread (once).
    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished; }
    // When set before the body ends, the object deletes itself after it.
    void SetFreeOnTerminate(bool v) { FFreeOnTerminate = v; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    // The worker's OS thread id; 0 before it starts.
    int ThreadID() const { return FThreadID; }
    virtual const char* ClassName() const = 0;
    IMainThread& MainThread() const { return FMain; }
    // Runs fn on the main thread and waits for it.
    void Synchronize(std::function<void()> fn) { FMain.Synchronize(std::move(fn)); }

protected:
    explicit TThread(IMainThread& ui) : FMain(ui) {}
    virtual void Execute() = 0;
    // Waits for the body to end; on the main thread keeps processing
    // handed-over calls while it waits. Call from destructors of derived
    // classes, before their members go.
    void WaitFor();

private:
    void Body();

    IMainThread& FMain;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<int> FThreadID{0};
};

using TNotifyEvent = std::function<void(class TThreadEx* sender)>;

// Classes derived from TThreadEx that add members used by DoExecute call
// StopAndWait() first in their destructor, so the worker ends before those
// members go.
class TThreadEx : public TThread {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;
    explicit TThreadEx(IMainThread& ui);
    // Stops the worker and waits for it (processing main-thread calls meanwhile).
    ~TThreadEx() override;
    const char* ClassName() const override { return "TThreadEx"; }

    bool Busy() const { return FBusy; }
    int32_t RetValue() const { return FRetValue; }
    bool Stoping() const { return FStoping; }
    bool ExecuteFinished() const { return FExecuteFinished; }
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t ms) { FInterval = ms; }
    // Called on the main thread after each unit.
    void SetOnCmdFinished(TNotifyEvent h) { FOnCmdFinished = std::move(h); }
    const std::shared_ptr<ILogServer>& LogServer() const { return FLogServer; }
    void SetLogServer(std::shared_ptr<ILogServer> s) { FLogServer = std::move(s); }
    int32_t CoInitMode() const { return FCoInitMode; }
    void SetCoInitMode(int32_t m) { FCoInitMode = m; } // no effect on this platform

    // Wakes the worker (starting it the first time) for one more unit.
    void StartEvent();
    // Asks the running unit to stop early; units poll Stoping().
    void StopEvent();
    // Ends the worker: RetValue -51, a sleeping worker ends at once.
    virtual void Shutdown();

protected:
    // One unit of work; its result becomes RetValue.
    virtual int32_t DoExecute() { return 0; }
    // Main thread, after each unit.
    virtual void CmdFinished();
    void Execute() override;
    void Log(int level, const std::string& action, const std::string& msg = {});
    // Ends the thread from a destructor of a class derived further.
    void StopAndWait();

private:
    TEvent FEvent;
    std::atomic<bool> FBusy{false};
    std::atomic<int32_t> FRetValue{0};
    std::atomic<uint32_t> FInterval{kInfinite};
    std::atomic<bool> FStoping{false};
    TNotifyEvent FOnCmdFinished;
    std::atomic<bool> FExecuteFinished{true};
    std::shared_ptr<ILogServer> FLogServer;
    int32_t FCoInitMode = 0;
};

class TBackGroundThread;
// The work of a request: 0 for success.
using TBackThreadProc = std::function<int32_t(TBackGroundThread* thread, TDataPacket* data)>;

class TBackGroundThread : public TThreadEx {
public:
    explicit TBackGroundThread(IMainThread& ui);
    TBackGroundThread(IMainThread& ui, uint32_t inv, int32_t tryCnt);
    // Both handlers are callBack; with autoFree the thread frees itself once
    // its request has succeeded or finally failed.
    TBackGroundThread(IMainThread& ui, TBackThreadProc work, TNotifyEvent callBack, bool autoFree, uint32_t inv,
                      int32_t tryCnt);
    ~TBackGroundThread() override;
    const char* ClassName() const override { return "TBackGroundThread"; }

    bool DataReady() const { return FDataReady; }
    // The caller's result packet if set, else an owned one made from ResultClass.
    TDataPacket* ResultData();
    void SetResultData(TDataPacket* userResult) { FUserResultData = userResult; }
    std::string ResultStr;
    std::u16string ResultStrW;
    int32_t TryCount() const { return FTryCount; }
    void SetTryCount(int32_t n) { FTryCount = n; }
    TDataPacketClass ResultClass() const { return FResultClass; }
    void SetResultClass(TDataPacketClass c) { FResultClass = c; }
    bool AutoLock() const { return FAutoLock; }
    void SetAutoLock(bool v) { FAutoLock = v; }
    void SetOnCmdFailed(TNotifyEvent h) { FOnCmdFailed = std::move(h); }
    void SetOnCmdSucess(TNotifyEvent h) { FOnCmdSucess = std::move(h); }
    void SetWorkProc(TBackThreadProc p) { FWorkProc = std::move(p); }
    int32_t Cmd = 0;
    std::string DataStr;
    TDataPacket* Data() const { return FData; }
    void SetData(TDataPacket* d) { FData = d; }

    // Data := data, then StartGetData.
    virtual void Start(TDataPacket* data);
    // A new request: up to TryCount attempts, Interval apart.
    virtual void StartGetData();
    // No further attempts; neither handler is called.
    virtual void StopGetData();
    // The result packet under the lock; the main thread reads it between these.
    TDataPacket* LockData();
    void UnLockData();

protected:
    int32_t DoExecute() override;
    virtual int32_t DoWork();

private:
    std::atomic<int32_t> FTryCount{10};
    std::atomic<int32_t> FRunTryCount{0};
    std::unique_ptr<TDataPacket> FResultData;
    TDataPacketClass FResultClass = nullptr;
    std::atomic<bool> FDataReady{false};
    std::recursive_mutex FLock;
    bool FAutoLock = true;
    TNotifyEvent FOnCmdFailed;
    TNotifyEvent FOnCmdSucess;
    TDataPacket* FData = nullptr;
    TBackThreadProc FWorkProc;
    TDataPacket* FUserResultData = nullptr;
};

class TBackThreadBase : public TThread {
public:
    ~TBackThreadBase() override;
    bool Busy() const { return FBusy; }
    // Starts the thread and waits at most intval ms, processing the main
    // thread's calls every 50 ms: 0 when the work finished, -2 when the
    // thread was asked to terminate, -1 when the time ran out. Only for
    // threads that do not free themselves.
    int WaitExcute(uint32_t intval);

protected:
    explicit TBackThreadBase(IMainThread& ui) : TThread(ui) {}
    virtual void DoExecute() = 0;
    void Execute() override;

private:
    std::atomic<bool> FBusy{false};
    std::atomic<bool> FWorkDone{false};
};

// Runs proc on its own thread, then finishProc on the main thread, and frees
// itself. Created suspended: call Start().
class TBackThread : public TBackThreadBase {
public:
    TBackThread(IMainThread& ui, std::function<void()> proc, std::function<void()> finishProc,
                bool freeOnTerminate = true);
    ~TBackThread() override { WaitFor(); }
    const char* ClassName() const override { return "TBackThread"; }

protected:
    void DoExecute() override;

private:
    std::function<void()> FProc;
    std::function<void()> FFinishProc;
};
