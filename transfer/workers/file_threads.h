// The upload and download worker threads: one transfer each, driven by an
// engine that owns the connection. Progress and the one completion call
// reach the main thread synchronously; the scheduler keeps its running
// workers as TFileThread and may ask any of them to pause.
#pragma once

#include "foundation/threads/thread_ex.h"
#include "transfer/workers/progress.h"
#include "transfer/workers/tcp_file_transfer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TFileThread;

// The completion of a worker; runs on the main thread, exactly once, with the
// names the worker was given and its result code (0 success, see
// TransResult_*, or a code of the server's for downloads).
using TFinishedProc = std::function<void(TFileThread* sender, const std::string& souFileName,
                                         const std::string& tagFileName, int32_t retValue)>;

class TFileThread : public TThread {
public:
    // Asks the thread to stop; the workers also cut their connection so that
    // the transfer ends at once. Main thread. A self-freeing worker may be
    // reached only until its completion has run.
    virtual void Pause() { Terminate(); }
    // The result of the transfer, once it has ended.
    int32_t ReturnValue() const { return FReturnValue; }

protected:
    explicit TFileThread(IMainThread& ui) : TThread(ui) {}
    // Stores what every transfer is given and starts the thread.
    void StartJob(const std::string& host, const std::string& userId, const std::string& souFileName,
                  const std::string& tagFileName, TFinishedProc finishProc, std::shared_ptr<IProgress> progress);
    // Runs the transfer (-1 when it raises, logged under action), then Finish.
    void RunTransfer(const char* action, const char* finishAction, const std::function<int32_t()>& transfer);
    // Sets the return value and hands the completion to the main thread; what
    // the handler raises is logged under action and goes no further.
    void Finish(int32_t result, const char* action);
    // Worker thread: hands one progress report to the main thread and waits for it.
    void ReportProgress(int64_t size, int64_t totalSize);
    // For destructors: a running transfer is paused and waited for.
    void PauseAndWait();

    std::string FFileName;    // source: the local file of an upload, the remote one of a download
    std::string FUserId;
    std::string FTagFileName; // target: the remote file of an upload, the local one of a download
    TFinishedProc FFinishProc;
    std::shared_ptr<IProgress> FProgress; // may be absent
    std::string FHost;                    // empty: the host given at creation

private:
    std::atomic<int32_t> FReturnValue{0};
};

class TSendFileThread : public TFileThread {
public:
    // Created suspended; Send starts it. With autoFree it frees itself after
    // its completion.
    TSendFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree);
    ~TSendFileThread() override { PauseAndWait(); }
    const char* ClassName() const override { return "TSendFileThread"; }

    // Uploads the local file souFileName as the remote file tagFileName
    // (host, when not empty, instead of the one given at creation; hash: the
    // file's MD5 text, or empty to compute it). Once per thread.
    void Send(const std::string& host, const std::string& userId, const std::string& souFileName,
              const std::string& tagFileName, const std::string& hash, TFinishedProc finishProc,
              std::shared_ptr<IProgress> progress);
    void Pause() override;
    TTcpSendFile& Cli() { return *FCli; }

protected:
    void Execute() override;

private:
    std::unique_ptr<TTcpSendFile> FCli;
    std::string FHash;
    bool FSTrs = false;
};

class TGetFileThread : public TFileThread {
public:
    // Created suspended; Get starts it. With autoFree it frees itself after
    // its completion.
    TGetFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree);
    ~TGetFileThread() override { PauseAndWait(); }
    const char* ClassName() const override { return "TGetFileThread"; }

    // Downloads the remote file souFileName into the local file tagFileName,
    // resuming its partial file. Once per thread.
    void Get(const std::string& host, const std::string& userId, const std::string& souFileName,
             const std::string& tagFileName, TFinishedProc finishProc, std::shared_ptr<IProgress> progress);
    void Pause() override;
    TTcpGetFile& Cli() { return *FCli; }

protected:
    void Execute() override;

private:
    std::unique_ptr<TTcpGetFile> FCli;
};
