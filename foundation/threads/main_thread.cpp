/*
 * Runs functions handed over from other threads on one loop thread, along with repeating timers.
 * Synchronize and Queue append THandedCall entries to FCalls under FMutex and wake the loop.
 * ProcessMessages runs the due timers, then takes the whole queue and runs it outside the lock. A
 * synchronized call carries a shared TSync that its caller blocks on until the loop finishes it;
 * any exception the function threw is handed back to that caller. Calls still pending at
 * destruction are finished without running, so their callers wake. Run and RunFor alternate
 * ProcessMessages and WaitForWork until done returns true, Quit is called or the deadline passes.
 */
#include "foundation/threads/main_thread.h"

#include <chrono>
#include <vector>

struct THandedCall::TSync {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;

    // Finished is set under Mutex before notifying, so a waiter checking its predicate cannot miss
    // the wake-up; Error must already be stored when this runs.
    void Finish() {
        std::lock_guard<std::mutex> lock(Mutex);
        Finished = true;
        Done.notify_all();
    }
};

THandedCall THandedCall::ToSynchronize(std::function<void()> fn) {
    return {std::move(fn), std::make_shared<TSync>()};
}

void THandedCall::Wait(TSync& sync) {
    std::unique_lock<std::mutex> lock(sync.Mutex);
    sync.Done.wait(lock, [&] { return sync.Finished; });
    // An exception thrown by Fn on the loop thread is rethrown here, in the waiting thread; a
    // dropped call has no Error, so Wait simply returns.
    if (sync.Error) std::rethrow_exception(sync.Error);
}

void RunHandedCalls(std::deque<THandedCall>& calls) {
    for (auto& c : calls) {
        // Queued calls have no TSync, so nobody waits on them and an exception they throw is not
        // caught here.
        if (!c.Sync) {
            c.Fn();
            continue;
        }
        try {
            c.Fn();
        } catch (...) {
            c.Sync->Error = std::current_exception();
        }
        c.Sync->Finish();
    }
}

void DropHandedCalls(std::deque<THandedCall>& calls) {
    for (auto& c : calls)
        if (c.Sync) c.Sync->Finish();
}

uint64_t SteadyMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool WaitProcessing(IMainThread& ui, const std::function<bool()>& done, uint32_t timeoutMs, uint32_t stepMs) {
    // 0xFFFFFFFF means no time limit.
    const uint64_t deadline = timeoutMs == 0xFFFFFFFF ? UINT64_MAX : SteadyMs() + timeoutMs;
    for (;;) {
        ui.ProcessMessages();
        if (done()) return true;
        // done is checked before the deadline, so even a zero timeout processes messages once.
        if (SteadyMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

TPlainMainThread::TPlainMainThread() : FMainId(std::this_thread::get_id()) {}

TPlainMainThread::~TPlainMainThread() {
    std::deque<THandedCall> pending;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FClosed = true;
        pending.swap(FCalls);
    }
    DropHandedCalls(pending);
}

void TPlainMainThread::Synchronize(std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    THandedCall call = THandedCall::ToSynchronize(std::move(fn));
    const auto sync = call.Sync;
    {
        // Notify under the lock: the loop may be destroyed as soon as it is released.
        std::lock_guard<std::mutex> lock(FMutex);
        // Once the destructor has closed the loop, the call is dropped and Synchronize returns
        // without running fn.
        if (FClosed) return;
        FCalls.push_back(std::move(call));
        FWake.notify_all();
    }
    // The wait happens outside FMutex; sync is a shared copy, so it outlives the moved call.
    THandedCall::Wait(*sync);
}

void TPlainMainThread::Queue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed) return;
    FCalls.push_back(THandedCall::ToQueue(std::move(fn)));
    FWake.notify_all();
}

void TPlainMainThread::RunDueTimers() {
    const uint64_t now = SteadyMs();
    std::vector<int> due;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // Ids are collected first and each timer runs with the lock released, so a timer function
        // may call SetTimer or KillTimer without deadlocking on the non-recursive mutex.
        for (auto& [id, t] : FTimers)
            if (t.Due <= now) due.push_back(id);
    }
    for (int id : due) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            auto it = FTimers.find(id);
            if (it == FTimers.end()) continue; // killed by an earlier timer
            // The next due time counts from this round's now, so a late round fires a timer once
            // instead of catching up.
            it->second.Due = now + it->second.Interval;
            fn = it->second.Fn;
        }
        fn();
    }
}

void TPlainMainThread::ProcessMessages() {
    RunDueTimers();
    // Only the calls present now: calls queued by these calls wait for the next round.
    std::deque<THandedCall> calls;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        calls.swap(FCalls);
    }
    RunHandedCalls(calls);
}

int TPlainMainThread::SetTimer(uint32_t intervalMs, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(FMutex);
    const int id = FNextTimer++;
    FTimers[id] = TTimer{intervalMs, SteadyMs() + intervalMs, std::move(fn)};
    FWake.notify_all();
    return id;
}

void TPlainMainThread::KillTimer(int id) {
    std::lock_guard<std::mutex> lock(FMutex);
    FTimers.erase(id);
}

void TPlainMainThread::WaitForWork(uint64_t deadline) {
    std::unique_lock<std::mutex> lock(FMutex);
    uint64_t until = deadline;
    for (const auto& [id, t] : FTimers) until = std::min(until, t.Due);
    const uint64_t now = SteadyMs();
    if (!FCalls.empty() || FQuit || until <= now) return;
    // Waits at most 1000 ms and wakes early when a call arrives or Quit is called.
    const uint64_t waitMs = std::min<uint64_t>(until - now, 1000);
    FWake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !FCalls.empty() || FQuit; });
}

bool TPlainMainThread::Run(const std::function<bool()>& done) {
    return RunFor(0xFFFFFFFF, done);
}

bool TPlainMainThread::RunFor(uint32_t timeoutMs, const std::function<bool()>& done) {
    const uint64_t deadline = timeoutMs == 0xFFFFFFFF ? UINT64_MAX : SteadyMs() + timeoutMs;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        // FQuit is reset on entry, so a Quit issued before RunFor does not stop this run.
        FQuit = false;
    }
    for (;;) {
        ProcessMessages();
        if (done && done()) return true;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            if (FQuit) return false;
        }
        // At the deadline done gets one last check.
        if (SteadyMs() >= deadline) return done ? done() : false;
        WaitForWork(deadline);
    }
}

void TPlainMainThread::Quit() {
    std::lock_guard<std::mutex> lock(FMutex);
    FQuit = true;
    FWake.notify_all();
}
