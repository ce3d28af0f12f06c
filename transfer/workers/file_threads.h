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
    // Sets the return value and hands the completion to the main thread; what
    // the handler raises is logged under action and goes no further.
    void Finish(const TFinishedProc& finishProc, const std::string& souFileName, const std::string& tagFileName,
                int32_t result, const char* action);
    // Hands one progress report to the main thread and waits for it.
    void ReportProgress(const std::shared_ptr<IProgress>& progress, int64_t size, int64_t totalSize);

private:
    std::atomic<int32_t> FReturnValue{0};
};

class TSendFileThread : public TFileThread {
public:
    // Created suspended; Send starts it. With autoFree it frees itself after
    // its completion.
    TSendFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree);
    // Pauses a running upload and waits for it to end.
    ~TSendFileThread() override;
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
    // Worker thread, after each block.
    void OnSendFile(TTcpSendFile* sender, int64_t totalSize, int64_t size);

    std::unique_ptr<TTcpSendFile> FCli;
    std::string FFileName;
    std::string FUserId;
    std::string FTagFileName;
    std::string FHash;
    bool FSTrs = false;
    TFinishedProc FFinishProc;
    std::shared_ptr<IProgress> FProgress;
    std::string FHost;
};

class TGetFileThread : public TFileThread {
public:
    // Created suspended; Get starts it. With autoFree it frees itself after
    // its completion.
    TGetFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree);
    // Pauses a running download and waits for it to end.
    ~TGetFileThread() override;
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
    // Worker thread, after each block.
    void OnGetFile(TTcpGetFile* sender, int64_t totalSize, int64_t size);

    std::unique_ptr<TTcpGetFile> FCli;
    std::string FFileName;
    std::string FUserId;
    std::string FTagFileName;
    TFinishedProc FFinishProc;
    std::shared_ptr<IProgress> FProgress;
    std::string FHost;
};
