#include "transfer/workers/file_threads.h"

#include "foundation/logging/log_utils.h"
#include "platform/streams.h"

// ---- TFileThread

void TFileThread::Finish(const TFinishedProc& finishProc, const std::string& souFileName,
                         const std::string& tagFileName, int32_t result, const char* action) {
    FReturnValue = result;
    if (!finishProc) return;
    Synchronize([&] {
        try {
            finishProc(this, souFileName, tagFileName, result);
        } catch (const std::exception& e) {
            TLogUtils::Error(ClassName(), action, e.what());
        } catch (...) {
            TLogUtils::Error(ClassName(), action, "unknown error");
        }
    });
}

void TFileThread::ReportProgress(const std::shared_ptr<IProgress>& progress, int64_t size, int64_t totalSize) {
    if (!progress) return;
    Synchronize([&] {
        try {
            // The sink takes the low 32 bits of each count.
            progress->Progress(static_cast<int32_t>(size), static_cast<int32_t>(totalSize));
        } catch (...) {
            // A failing progress sink does not stop the transfer.
        }
    });
}

// ---- TSendFileThread

TSendFileThread::TSendFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree)
    : TFileThread(ui), FCli(std::make_unique<TTcpSendFile>(host, port)) {
    SetFreeOnTerminate(autoFree);
    FCli->SetOnSendFile([this](TTcpSendFile* sender, int64_t totalSize, int64_t size) {
        OnSendFile(sender, totalSize, size);
    });
}

TSendFileThread::~TSendFileThread() {
    Pause();
    WaitFor();
}

void TSendFileThread::Send(const std::string& host, const std::string& userId, const std::string& souFileName,
                           const std::string& tagFileName, const std::string& hash, TFinishedProc finishProc,
                           std::shared_ptr<IProgress> progress) {
    FHost = host;
    FUserId = userId;
    FFileName = souFileName;
    FTagFileName = tagFileName;
    FHash = hash;
    FFinishProc = std::move(finishProc);
    FProgress = std::move(progress);
    Start();
}

void TSendFileThread::Pause() {
    TFileThread::Pause();
    FCli->Terminate();
}

void TSendFileThread::Execute() {
    int32_t result;
    try {
        // Readers may share the drawing; a writer would change it under the upload.
        TFileStream file(FFileName, fmOpenRead | fmShareDenyWrite);
        FSTrs = true;
        result = FCli->Send(FHost, FUserId, FTagFileName, FHash, file, FSTrs);
    } catch (const std::exception& e) {
        TLogUtils::Debug(FUserId, "Send", e.what());
        result = TransResult_Failed;
    }
    Finish(FFinishProc, FFileName, FTagFileName, result, "SendFileFinished");
}

void TSendFileThread::OnSendFile(TTcpSendFile*, int64_t totalSize, int64_t size) {
    ReportProgress(FProgress, size, totalSize);
}

// ---- TGetFileThread

TGetFileThread::TGetFileThread(IMainThread& ui, const std::string& host, int32_t port, bool autoFree)
    : TFileThread(ui), FCli(std::make_unique<TTcpGetFile>(host, port)) {
    SetFreeOnTerminate(autoFree);
    FCli->SetOnGetFile([this](TTcpGetFile* sender, int64_t totalSize, int64_t size) {
        OnGetFile(sender, totalSize, size);
    });
}

TGetFileThread::~TGetFileThread() {
    Pause();
    WaitFor();
}

void TGetFileThread::Get(const std::string& host, const std::string& userId, const std::string& souFileName,
                         const std::string& tagFileName, TFinishedProc finishProc,
                         std::shared_ptr<IProgress> progress) {
    FHost = host;
    FUserId = userId;
    FFileName = souFileName;
    FTagFileName = tagFileName;
    FFinishProc = std::move(finishProc);
    FProgress = std::move(progress);
    Start();
}

void TGetFileThread::Pause() {
    TFileThread::Pause();
    FCli->Terminate();
}

void TGetFileThread::Execute() {
    int32_t result;
    try {
        // Not Get: that would forget a Pause that came before the thread ran.
        result = FCli->ReceiveFile(FHost, FUserId, FFileName, FTagFileName);
    } catch (const std::exception& e) {
        TLogUtils::Debug(FUserId, "Get", e.what());
        result = TransResult_Failed;
    }
    Finish(FFinishProc, FFileName, FTagFileName, result, "GetFileFinished");
}

void TGetFileThread::OnGetFile(TTcpGetFile*, int64_t totalSize, int64_t size) {
    ReportProgress(FProgress, size, totalSize);
}
