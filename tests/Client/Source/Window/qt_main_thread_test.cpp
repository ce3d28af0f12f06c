// The user-interface thread on Qt's event loop: hand-over with and without
// waiting, timers, waits that keep serving, and closing.
#include "Client/Source/Window/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

TEST(QtMainThread, HandsCallsOverInOrderAndRethrowsInTheCaller) {
    TQtMainThread ui;
    EXPECT_TRUE(ui.IsMainThread());
    std::vector<int> order;
    std::thread::id ranOn;
    std::atomic<bool> threwBack{false};
    std::thread worker([&] {
        EXPECT_FALSE(ui.IsMainThread());
        ui.Queue([&] { order.push_back(1); });
        ui.Synchronize([&] {
            order.push_back(2);
            ranOn = std::this_thread::get_id();
        });
        try {
            ui.Synchronize([] { throw std::runtime_error("on main"); });
        } catch (const std::runtime_error&) {
            threwBack = true;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return threwBack.load(); }, 10000));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // On the main thread itself a hand-over is a call.
    bool direct = false;
    ui.Synchronize([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST(QtMainThread, WaitingOnTheMainThreadServesAWorkerInSynchronize) {
    TQtMainThread ui;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ui.Synchronize([] {});
        done = true;
    });
    // The main thread waits for the worker, which waits for the main thread.
    EXPECT_TRUE(WaitProcessing(ui, [&] { return done.load(); }, 10000));
    worker.join();
}

TEST(QtMainThread, TimersRepeatUntilKilledEvenFromTheirOwnCall) {
    TQtMainThread ui;
    int ticks = 0;
    int id = 0;
    id = ui.SetTimer(5, [&] {
        if (++ticks == 3) ui.KillTimer(id);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(ticks, 3);
    // Set from another thread, the timer still runs on the main thread.
    std::thread::id tickedOn;
    int other = 0;
    std::thread([&] { other = ui.SetTimer(5, [&] { tickedOn = std::this_thread::get_id(); }); }).detach();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tickedOn != std::thread::id(); }, 10000));
    EXPECT_EQ(tickedOn, std::this_thread::get_id());
    ui.KillTimer(other);
}

TEST(QtMainThread, ClosingReleasesWaitersAndDropsTheirCalls) {
    auto ui = std::make_unique<TQtMainThread>();
    std::atomic<bool> started{false}, released{false}, ran{false};
    std::thread worker([&] {
        started = true;
        ui->Synchronize([&] { ran = true; });
        released = true;
    });
    while (!started) std::this_thread::yield();
    // Let the worker reach its wait; the test holds either way, as no event is served meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ui->Close();
    worker.join();
    EXPECT_TRUE(released);
    QTest::qWait(20);
    EXPECT_FALSE(ran) << "a call handed to a closed loop never runs";
}

} // namespace
