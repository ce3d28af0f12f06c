// The thread that runs the event loop ("the user-interface thread"), as one
// seam: hand it a call and wait, post a call, run pending calls, timers.
// The program implements it on Qt's event loop; TPlainMainThread is the
// loop for headless use and tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class IMainThread {
public:
    virtual ~IMainThread() = default;
    // Runs fn on the main thread and blocks until it has run there; runs it
    // at once when called on the main thread. Once the loop has closed, fn is
    // dropped and the call returns.
    virtual void Synchronize(std::function<void()> fn) = 0;
    // Runs fn on the main thread later; never blocks.
    virtual void Queue(std::function<void()> fn) = 0;
    // Main thread only: runs the calls and timers that are due now.
    virtual void ProcessMessages() = 0;
    virtual bool IsMainThread() const = 0;
    // Calls fn on the main thread every intervalMs until KillTimer; returns its id.
    virtual int SetTimer(uint32_t intervalMs, std::function<void()> fn) = 0;
    virtual void KillTimer(int id) = 0;
};

// A call handed to the main thread by another thread, as both loops keep
// them. Sync is set for Synchronize: its caller waits on it.
struct THandedCall {
    struct TSync;
    std::function<void()> Fn;
    std::shared_ptr<TSync> Sync;

    static THandedCall ToQueue(std::function<void()> fn) { return {std::move(fn), nullptr}; }
    static THandedCall ToSynchronize(std::function<void()> fn);
    // Caller of Synchronize, after queuing its call: blocks until the call
    // ran or was dropped, and rethrows the exception it raised.
    static void Wait(TSync& sync);
};
// Main thread: runs the calls in order; a call's exception goes to the
// thread that waits for it in Synchronize.
void RunHandedCalls(std::deque<THandedCall>& calls);
// The calls will never run: their waiting threads are released.
void DropHandedCalls(std::deque<THandedCall>& calls);

// Main thread only: waits until done() is true or timeoutMs has passed
// (0xFFFFFFFF waits without limit), processing handed-over calls at least
// every stepMs so that a worker blocked in Synchronize cannot deadlock the
// wait. Returns done().
bool WaitProcessing(IMainThread& ui, const std::function<bool()>& done, uint32_t timeoutMs, uint32_t stepMs = 10);

// A plain event loop: the thread that creates it is its main thread.
class TPlainMainThread : public IMainThread {
public:
    TPlainMainThread();
    // Closes the loop: workers waiting in Synchronize are released.
    ~TPlainMainThread() override;

    void Synchronize(std::function<void()> fn) override;
    void Queue(std::function<void()> fn) override;
    void ProcessMessages() override;
    bool IsMainThread() const override { return std::this_thread::get_id() == FMainId; }
    int SetTimer(uint32_t intervalMs, std::function<void()> fn) override;
    void KillTimer(int id) override;

    // Runs the loop until Quit (from any thread) or until done() is true
    // after a step; returns done() (false when it ended by Quit).
    bool Run(const std::function<bool()>& done = {});
    // Like Run, for at most timeoutMs.
    bool RunFor(uint32_t timeoutMs, const std::function<bool()>& done = {});
    void Quit();

private:
    struct TTimer {
        uint32_t Interval;
        uint64_t Due;
        std::function<void()> Fn;
    };
    // Waits until a call is queued, a timer is due, Quit, or deadline (ms, steady clock).
    void WaitForWork(uint64_t deadline);
    void RunDueTimers();

    const std::thread::id FMainId;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<THandedCall> FCalls;
    std::map<int, TTimer> FTimers;
    int FNextTimer = 1;
    bool FQuit = false;
    bool FClosed = false;
};

uint64_t SteadyMs();
