// The user-interface thread of the program: IMainThread on Qt's event loop.
// Calls handed over by other threads wait in a queue of their own, which
// ProcessMessages and the event loop both serve, so a wait on the main thread
// (WaitProcessing) keeps serving them.
#pragma once

#include "foundation/threads/main_thread.h"

#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;

class TQtMainThread : public QObject, public IMainThread {
public:
    // The thread that creates it is the main thread; a QApplication must exist.
    TQtMainThread();
    // Closes the queue: calls not yet run are dropped, threads waiting in
    // Synchronize are released, and later calls are refused.
    ~TQtMainThread() override;
    // The same closing, leaving the object in place for threads that still hold it.
    void Close();

    void Synchronize(std::function<void()> fn) override;
    void Queue(std::function<void()> fn) override;
    void ProcessMessages() override;
    bool IsMainThread() const override { return std::this_thread::get_id() == FMainId; }
    // Any thread; the timer runs on the main thread.
    int SetTimer(uint32_t intervalMs, std::function<void()> fn) override;
    void KillTimer(int id) override;

private:
    // Runs the calls queued so far (not those they queue in turn).
    void RunCalls();
    // Queues a call and asks the event loop to run the queue.
    bool Enqueue(THandedCall call);

    const std::thread::id FMainId;
    std::mutex FMutex; // guards FCalls and FClosed
    std::deque<THandedCall> FCalls;
    bool FClosed = false;
    std::map<int, QTimer*> FTimers; // main thread only
    int FNextTimer = 1;
};
