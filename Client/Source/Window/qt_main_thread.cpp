#include "Client/Source/Window/qt_main_thread.h"

#include <QCoreApplication>
#include <QTimer>

#include <condition_variable>
#include <exception>

struct TQtSyncState {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;

    void Finish() {
        std::lock_guard<std::mutex> lock(Mutex);
        Finished = true;
        Done.notify_all();
    }
};

TQtMainThread::TQtMainThread() : FMainId(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() {
    Close();
    for (auto& [id, timer] : FTimers) delete timer;
}

void TQtMainThread::Close() {
    std::deque<TCall> pending;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FClosed = true;
        pending.swap(FCalls);
    }
    for (auto& c : pending)
        if (c.Sync) c.Sync->Finish();
}

bool TQtMainThread::Enqueue(TCall call) {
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
    auto sync = std::make_shared<TQtSyncState>();
    if (!Enqueue({std::move(fn), sync})) return;
    std::unique_lock<std::mutex> lock(sync->Mutex);
    sync->Done.wait(lock, [&] { return sync->Finished; });
    if (sync->Error) std::rethrow_exception(sync->Error);
}

void TQtMainThread::Queue(std::function<void()> fn) {
    Enqueue({std::move(fn), nullptr});
}

void TQtMainThread::RunCalls() {
    std::deque<TCall> calls;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        calls.swap(FCalls);
    }
    for (auto& c : calls) {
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

void TQtMainThread::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RunCalls();
}

int TQtMainThread::SetTimer(uint32_t intervalMs, std::function<void()> fn) {
    if (!IsMainThread()) {
        int id = 0;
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
