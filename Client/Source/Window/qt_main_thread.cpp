/*
 * Runs functions handed over by other threads on the thread that built the object, through a
 * mutex-guarded queue that a queued Qt call drains. It also keeps that thread's timers by id.
 * Close and the destructor shut the queue. RunCalls swaps the queue out under the lock and runs it
 * outside the lock, so a call can queue more without deadlock.
 */
#include "Client/Source/Window/qt_main_thread.h"

#include <QCoreApplication>
#include <QTimer>

TQtMainThread::TQtMainThread() : FMainId(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() {
    Close();
    for (auto& [id, timer] : FTimers) delete timer;
}

void TQtMainThread::Close() {
    std::deque<THandedCall> pending;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FClosed = true;
        pending.swap(FCalls);
    }
    DropHandedCalls(pending);
}

bool TQtMainThread::Enqueue(THandedCall call) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed) return false;
    FCalls.push_back(std::move(call));
    // Posted under the lock, so the object cannot be destroyed in between;
    // events still pending for it then are discarded by Qt.
    QMetaObject::invokeMethod(this, [this] { RunCalls(); }, Qt::QueuedConnection);
    return true;
}

void TQtMainThread::Synchronize(std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    THandedCall call = THandedCall::ToSynchronize(std::move(fn));
    const auto sync = call.Sync;
    // When the queue is closed, the call is refused, and this returns without waiting and without
    // running fn.
    if (Enqueue(std::move(call))) THandedCall::Wait(*sync);
}

void TQtMainThread::Queue(std::function<void()> fn) {
    Enqueue(THandedCall::ToQueue(std::move(fn)));
}

void TQtMainThread::RunCalls() {
    std::deque<THandedCall> calls;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        calls.swap(FCalls);
    }
    RunHandedCalls(calls);
}

void TQtMainThread::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RunCalls();
}

int TQtMainThread::SetTimer(uint32_t intervalMs, std::function<void()> fn) {
    if (!IsMainThread()) {
        int id = 0;
        // From another thread the id comes back through Synchronize; if the queue is closed, it
        // stays 0.
        Synchronize([&] { id = SetTimer(intervalMs, std::move(fn)); });
        return id;
    }
    const int id = FNextTimer++;
    auto* timer = new QTimer;
    timer->setInterval(static_cast<int>(intervalMs));
    QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
    FTimers[id] = timer;
    timer->start();
    return id;
}

void TQtMainThread::KillTimer(int id) {
    if (!IsMainThread()) {
        // From another thread the removal is only queued, so the timer may still fire before it
        // runs.
        Queue([this, id] { KillTimer(id); });
        return;
    }
    auto it = FTimers.find(id);
    if (it == FTimers.end()) return;
    // The timer may be the one whose call is running now.
    it->second->stop();
    it->second->deleteLater();
    FTimers.erase(it);
}
