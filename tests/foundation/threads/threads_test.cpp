/*
 * Drives the worker threads against a TPlainMainThread loop. It covers TBackGroundThread with its
 * retry interval and attempt count, TThreadEx event signalling, shutdown and destruction, the
 * self-freeing worker and TBackThread, the loop's timers and queued calls, and step logging.
 * Because handlers are served by the loop, each test runs ui.RunFor or WaitProcessing with a
 * condition until the expected handler count appears. Results come back through RetValue, and
 * through ResultData, which the worker fills and the main side reads between LockData and
 * UnLockData.
 */
#include "foundation/threads/main_thread.h"
#include "foundation/threads/thread_ex.h"
#include "foundation/logging/log_server.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint32_t kWait = 10000; // upper bound for awaited events, never reached when all is well

// Counts the units a TThreadEx runs; each unit may block until released.
class TCountingThread : public TThreadEx {
public:
    using TThreadEx::TThreadEx;
    // Stops the worker before the atomics are destroyed, since DoExecute reads Hold and Units on
    // the worker thread.
    ~TCountingThread() override { StopAndWait(); }
    std::atomic<int> Units{0};
    std::atomic<bool> Hold{false};
    std::atomic<bool> InUnit{false};

protected:
    // Each unit sets InUnit, waits while Hold is set, then returns the new unit count as its
    // result.
    int32_t DoExecute() override {
        InUnit = true;
        while (Hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        InUnit = false;
        return ++Units;
    }
};

// Three attempts 100 ms apart, where the 90 ms lower bound leaves room for timer slack. Only after
// the last failure does OnCmdFailed run, once and on the loop thread. The exhausted series leaves
// -31 in RetValue.
TEST(Threads, FailingRequestMakesItsAttemptsThenReportsOnce) {
    TPlainMainThread ui;
    std::vector<uint64_t> attempts;
    int failed = 0, succeeded = 0;
    TBackGroundThread t(ui, 100, 3);
    t.SetWorkProc([&](TBackGroundThread*, TDataPacket*) {
        attempts.push_back(SteadyMs());
        return -1;
    });
    t.SetOnCmdFailed([&](TThreadEx*) { EXPECT_TRUE(ui.IsMainThread()); ++failed; });
    t.SetOnCmdSucess([&](TThreadEx*) { ++succeeded; });
    t.StartGetData();
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return failed == 1; }));
    ASSERT_EQ(attempts.size(), 3u);
    for (size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 90u);
    // Afterwards the worker only wakes to find nothing to do.
    ui.RunFor(350);
    EXPECT_EQ(attempts.size(), 3u);
    EXPECT_EQ(t.RetValue(), -31);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(succeeded, 0);
}

// An exception counts as a failed attempt, just like a negative result. The second call writes
// into the packet made from SetResultClass, so the request's ID 77 comes back as 78.
TEST(Threads, RequestSucceedingAtTheSecondAttempt) {
    TPlainMainThread ui;
    int calls = 0, failed = 0, succeeded = 0;
    TDataPacket request;
    request.SetID(77);
    TBackGroundThread t(ui, 20, 5);
    t.SetResultClass(ClassOf<TDataPacket>());
    t.SetWorkProc([&](TBackGroundThread* th, TDataPacket* data) -> int32_t {
        if (++calls < 2) throw Exception("first attempt fails");
        th->ResultData()->SetID(data->ID() + 1);
        return 0;
    });
    t.SetOnCmdFailed([&](TThreadEx*) { ++failed; });
    t.SetOnCmdSucess([&](TThreadEx*) { ++succeeded; });
    t.Start(&request);
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return succeeded == 1; }));
    // The result stays held until UnLockData, and the extra RunFor shows that no further attempt
    // follows success.
    EXPECT_TRUE(t.DataReady());
    EXPECT_EQ(t.LockData()->ID(), 78);
    t.UnLockData();
    ui.RunFor(100);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(failed, 0);
}

// StopGetData ends a 1000-attempt series early with neither handler run; an attempt already in
// progress may still complete.
TEST(Threads, StopGetDataEndsTheSeriesSilently) {
    TPlainMainThread ui;
    std::atomic<int> calls{0};
    int reports = 0;
    TBackGroundThread t(ui, 20, 1000);
    t.SetWorkProc([&](TBackGroundThread*, TDataPacket*) {
        ++calls;
        return -1;
    });
    t.SetOnCmdFailed([&](TThreadEx*) { ++reports; });
    t.SetOnCmdSucess([&](TThreadEx*) { ++reports; });
    t.StartGetData();
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return calls >= 3; }));
    t.StopGetData();
    const int atStop = calls;
    ui.RunFor(200);
    EXPECT_LE(calls, atStop + 1); // at most the attempt already running
    EXPECT_EQ(reports, 0);
}

// Two StartEvent calls while a unit is held inside DoExecute merge into one more unit, so the
// count ends at 2, not 3.
TEST(Threads, SignalsDuringAUnitGiveExactlyOneMore) {
    TPlainMainThread ui;
    TCountingThread t(ui);
    int finished = 0;
    t.SetOnCmdFinished([&](TThreadEx*) { ++finished; });
    t.Hold = true;
    t.StartEvent();
    // The loop is served until the worker is inside the unit, so both later signals arrive during
    // it.
    ASSERT_TRUE(WaitProcessing(ui, [&] { return t.InUnit.load(); }, kWait));
    t.StartEvent();
    t.StartEvent();
    t.Hold = false;
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return finished == 2; }));
    ui.RunFor(100);
    EXPECT_EQ(t.Units, 2);
    EXPECT_TRUE(t.ExecuteFinished());
}

// Shutdown wakes a worker idle between events at once and leaves -51 in RetValue, and no further
// unit runs.
TEST(Threads, ShutdownEndsASleepingWorkerAtOnce) {
    TPlainMainThread ui;
    TCountingThread t(ui);
    int finished = 0;
    t.SetOnCmdFinished([&](TThreadEx*) { ++finished; });
    t.StartEvent();
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return finished == 1; }));
    ASSERT_TRUE(WaitProcessing(ui, [&] { return !t.Busy(); }, kWait));
    t.Shutdown();
    EXPECT_EQ(t.RetValue(), -51);
    ASSERT_TRUE(WaitProcessing(ui, [&] { return t.Finished(); }, kWait));
    EXPECT_EQ(t.Units, 1);
}

// A worker blocked in Synchronize while the main thread destroys it must not deadlock.
TEST(Threads, DestructionOnTheMainThreadServesAPendingSynchronize) {
    TPlainMainThread ui;
    int finished = 0;
    {
        TCountingThread t(ui);
        t.SetOnCmdFinished([&](TThreadEx*) { ++finished; });
        t.StartEvent();
        // Poll without serving the loop: the worker ends up waiting in Synchronize.
        while (t.Units == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The finish handler still ran once, even though the loop was never served before destruction.
    EXPECT_EQ(finished, 1);
}

// Constructed with true and 20 ms by 3 attempts, the worker deletes itself after its one handler
// call. The flag is static so the local class can set it without a capture, and it ends the loop's
// wait.
TEST(Threads, SelfFreeingWorkerEndsAfterItsHandler) {
    static std::atomic<bool> destroyed{false};
    class TWatched : public TBackGroundThread {
    public:
        using TBackGroundThread::TBackGroundThread;
        ~TWatched() override {
            StopAndWait();
            destroyed = true;
        }
    };
    TPlainMainThread ui;
    int handled = 0;
    auto* t = new TWatched(ui, [](TBackGroundThread*, TDataPacket*) { return 0; },
                           [&](TThreadEx*) { ++handled; }, true, 20, 3);
    t->StartGetData();
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return destroyed.load(); }));
    EXPECT_EQ(handled, 1);
}

TEST(Threads, BackThreadRunsItsFinishOnTheMainThread) {
    TPlainMainThread ui;
    std::atomic<bool> ran{false};
    bool finishedOnMain = false;
    // The body runs on the worker and the finish callback on the loop thread.
    auto* t = new TBackThread(ui, [&] { ran = true; }, [&] { finishedOnMain = ui.IsMainThread(); });
    t->Start();
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return finishedOnMain; }));
    EXPECT_TRUE(ran);

    // Neither thread here calls Start. WaitExcute gives -1 when the body outlasts the 60 ms wait
    // and 0 once the body has ended.
    std::atomic<bool> release{false};
    TBackThread slow(ui, [&] { while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                     nullptr, false);
    EXPECT_EQ(slow.WaitExcute(60), -1);
    release = true;
    TBackThread quick(ui, [] {}, nullptr, false);
    EXPECT_EQ(quick.WaitExcute(kWait), 0);
}

// A 10 ms timer and a call queued from another thread both run on the loop, so 100 from the queue
// plus three ticks reaches 103. After KillTimer the count stays put.
TEST(MainThread, TimersAndQueuedCallsRunOnTheLoop) {
    TPlainMainThread ui;
    int ticks = 0;
    const int id = ui.SetTimer(10, [&] { ++ticks; });
    std::thread([&] { ui.Queue([&] { ticks += 100; }); }).join();
    ASSERT_TRUE(ui.RunFor(kWait, [&] { return ticks >= 103; }));
    ui.KillTimer(id);
    const int atKill = ticks;
    ui.RunFor(50);
    EXPECT_EQ(ticks, atKill);
}

} // namespace

namespace {

// Keeps every entry it is given.
class TCapturingLog : public TLogServerBase {
public:
    TCapturingLog() : TLogServerBase(llAll) {}
    int32_t WriteLog(const std::string& user, const std::string& action, const std::string& msg) override {
        std::lock_guard<std::mutex> lock(FMutex);
        Lines.push_back(user + "|" + action + "|" + msg);
        return 0;
    }
    std::vector<std::string> Lines;
    std::mutex FMutex;
};

// The user field names the class and thread ID. StartEvent lines are dropped before comparing, so
// only the fixed sequence from Start to End is checked, with the worker's exception text logged
// under DoWork.
TEST(Threads, StepsAreLoggedWithClassAndThreadId) {
    TPlainMainThread ui;
    auto log = std::make_shared<TCapturingLog>();
    int handled = 0;
    {
        TBackGroundThread t(ui, 20, 1);
        t.SetLogServer(log);
        t.SetWorkProc([](TBackGroundThread*, TDataPacket*) -> int32_t { throw Exception("boom"); });
        t.SetOnCmdFailed([&](TThreadEx*) { ++handled; });
        t.StartGetData();
        ASSERT_TRUE(ui.RunFor(kWait, [&] { return handled == 1 && t.ExecuteFinished(); }));
        const std::string user = "TBackGroundThread(" + std::to_string(t.ThreadID()) + ")";
        t.Shutdown();
        WaitProcessing(ui, [&] { return t.Finished(); }, kWait);
        std::lock_guard<std::mutex> lock(log->FMutex);
        const std::vector<std::string> want = {user + "|Start|",           user + "|DoExecute|Start",
                                               user + "|DoWork|boom",      user + "|DoExecute|End",
                                               user + "|CmdFinished|",     user + "|Shutdown|",
                                               user + "|End|"};
        std::vector<std::string> got;
        for (const auto& l : log->Lines)
            if (l.find("StartEvent") == std::string::npos) got.push_back(l);
        EXPECT_EQ(got, want);
    }
    // Nothing is logged without a log server.
    TBackGroundThread quiet(ui, 20, 1);
    quiet.StartGetData();
    EXPECT_NO_THROW(quiet.Shutdown());
}

} // namespace
