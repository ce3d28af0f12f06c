/*
 * Worker threads that each run one upload or download. Send or Get fills the job fields through
 * StartJob and starts the thread. Execute runs the client transfer inside RunTransfer, which turns
 * any exception into a failed result. Finish then hands that result to the finish callback on the
 * main thread through Synchronize, and the client's progress events reach the progress sink the
 * same way. Pause stops the thread and also terminates the client.
 */
#include "transfer/workers/file_threads.h"

#include "foundation/logging/log_utils.h"
#include "platform/streams.h"

// ---- TFileThread

void TFileThread::StartJob(const std::string& host, const std::string& userId, const std::string& souFileName,
                           const std::string& tagFileName, TFinishedProc finishProc,
                           std::shared_ptr<IProgress> progress) {
    // All fields are set before Start, so Execute sees the complete job.
    FHost = host;
    FUserId = userId;
    FFileName = souFileName;
    FTagFileName = tagFileName;
    FFinishProc = std::move(finishProc);
    FProgress = std::move(progress);
    Start();
}

void TFileThread::RunTransfer(const char* action, const char* finishAction, const std::function<int32_t()>& transfer) {
    int32_t result;
    try {
        result = transfer();
    } catch (const std::exception& e) {
        TLogUtils::Debug(FUserId, action, e.what());
        // An exception becomes TransResult_Failed, so Finish still runs and the callback hears of
        // the failed job.
        result = TransResult_Failed;
    }
    Finish(result, finishAction);
}

void TFileThread::Finish(int32_t result, const char* action) {
    // Stored even when no finish callback is set.
    FReturnValue = result;
    if (!FFinishProc) return;
    Synchronize([&] {
        try {
            // Exceptions from the callback are caught inside the lambda, so they do not come back
            // into the worker thread.
            FFinishProc(this, FFileName, FTagFileName, result);
        } catch (const std::exception& e) {
            TLogUtils::Error(ClassName(), action, e.what());
        } catch (...) {
            TLogUtils::Error(ClassName(), action, "unknown error");
        }
    });
}

void TFileThread::ReportProgress(int64_t size, int64_t totalSize) {
    if (!FProgress) return;
    Synchronize([&] {
        try {
            // The sink takes the low 32 bits of each count.
            FProgress->Progress(static_cast<int32_t>(size), static_cast<int32_t>(totalSize));
        } catch (...) {
            // A failing progress sink does not stop the transfer.
        }
    });
}

void TFileThread::PauseAndWait() {
    Pause();
    // Pause first, then wait until Execute has returned.
    WaitFor();
}

// ---- TSendFileThread

TSendFileThread::TSendFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree)
    : TFileThread(ui), FCli(std::make_unique<TTcpSendFile>(host, port)) {
    SetFreeOnTerminate(autoFree);
    // The client reports (total, done), while ReportProgress takes (done, total).
    FCli->SetOnSendFile([this](TTcpSendFile*, int64_t totalSize, int64_t size) { ReportProgress(size, totalSize); });
}

void TSendFileThread::Send(const std::string& host, const std::string& userId, const std::string& souFileName,
                           const std::string& tagFileName, const std::string& hash, TFinishedProc finishProc,
                           std::shared_ptr<IProgress> progress) {
    FHash = hash;
    StartJob(host, userId, souFileName, tagFileName, std::move(finishProc), std::move(progress));
}

void TSendFileThread::Pause() {
    TFileThread::Pause();
    // Also tells the client to stop, so that a Send or ReceiveFile under way can end, not only the
    // thread.
    FCli->Terminate();
}

void TSendFileThread::Execute() {
    RunTransfer("Send", "SendFileFinished", [this] {
        // Readers may share the drawing; a writer would change it under the upload.
        TFileStream file(FFileName, fmOpenRead | fmShareDenyWrite);
        // FSTrs is set before each Send and is passed to it together with the open file.
        FSTrs = true;
        return FCli->Send(FHost, FUserId, FTagFileName, FHash, file, FSTrs);
    });
}

// ---- TGetFileThread

TGetFileThread::TGetFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree)
    : TFileThread(ui), FCli(std::make_unique<TTcpGetFile>(host, port)) {
    SetFreeOnTerminate(autoFree);
    // Same progress wiring as the send thread: the client's (total, done) pair is handed on as
    // (done, total).
    FCli->SetOnGetFile([this](TTcpGetFile*, int64_t totalSize, int64_t size) { ReportProgress(size, totalSize); });
}

void TGetFileThread::Get(const std::string& host, const std::string& userId, const std::string& souFileName,
                         const std::string& tagFileName, TFinishedProc finishProc,
                         std::shared_ptr<IProgress> progress) {
    StartJob(host, userId, souFileName, tagFileName, std::move(finishProc), std::move(progress));
}

void TGetFileThread::Pause() {
    TFileThread::Pause();
    FCli->Terminate();
}

void TGetFileThread::Execute() {
    RunTransfer("Get", "GetFileFinished", [this] {
        // Not Get: that would forget a Pause that came before the thread ran.
        return FCli->ReceiveFile(FHost, FUserId, FFileName, FTagFileName);
    });
}
