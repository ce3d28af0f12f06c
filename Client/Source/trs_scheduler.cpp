// The scheduler half of the controller: host lookup, upload slots, probe
// passes, downloads, the connection check with its resume steps, progress.
#include "Client/Source/trs_main_form.h"
#include "Client/Source/trs_progress.h"

#include "foundation/logging/log_utils.h"
#include "foundation/threads/thread_ex.h"
#include "platform/system.h"
#include "settings/sys_ini.h"
#include "transfer/client/rf_client.h"
#include "transfer/md5.h"
#include "transfer/net/tcp_client.h"
#include "transfer/workers/file_threads.h"
#include "webclients/default_urls.h"
#include "webclients/service_man_client.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

int32_t TickNow() {
    // GetTickCount's value cut to 32 bits; it wraps, so differences go through TickElapsed.
    return static_cast<int32_t>(GetTickCount());
}

} // namespace

void TTrsProgress::Progress(int32_t done, int32_t total) {
    // Progress arriving after the controller began to end is dropped; a null alive pointer drops
    // everything.
    if (FAlive && *FAlive) FHost->UpdateProgress(FData, FTyp, done, total);
}

void TTrsMainForm::RunInBackground(std::function<void()> work, std::function<void()> done) {
    // Counted on the calling thread before the thread starts, so Idle() and the destructor's wait
    // see the step at once.
    ++FBackground;
    auto* t = new TBackThread(
        FUi,
        [work = std::move(work)] {
            try {
                // An exception from work is logged and swallowed; done still follows.
                work();
            } catch (const std::exception& e) {
                TLogUtils::Debug("", "Background", e.what());
            }
        },
        // A step that outlives the controller's bounded wait at its end
        // touches nothing of it, not even the count.
        WhileAlive([this, done = std::move(done)] {
            // done may be null, as for the host lookup; the count drops only after it runs.
            if (done) done();
            --FBackground;
        }));
    t->Start();
}

// ---------------------------------------------------------------- host

void TTrsMainForm::StartHostLookup() {
    RunInBackground(
        [this] {
            // Written under FHostLock; ServerHost() stays empty until here.
            const std::string host = GetServiceHostEx("");
            std::lock_guard<std::mutex> lock(FHostLock);
            FServerHost = host;
        },
        nullptr);
}

std::string TTrsMainForm::GetServiceHostEx(const std::string& fileId) {
    std::string host;
    if (!FManServerUrl.empty()) {
        // The manager client is made once and reused by later lookups.
        if (!FManSvr) FManSvr = std::make_shared<TServiceManClient>(FManServerUrl);
        try {
            const std::string oem = FEnv.Reg->ReadString("System", "OEMVersion", "Vexdraw");
            host = FManSvr->GetHost(FUserId, fileId, OwnFileVersionStr(), oem);
        } catch (const std::exception& e) {
            TLogUtils::Warn(FUserId, "GetHost", e.what());
            host.clear();
        }
    }
    // No manager URL, a failed request or an empty answer all fall back to the ini's Host, or
    // kDefaultConvHost.
    if (host.empty()) host = FEnv.Ini->ReadString("System", "Host", kDefaultConvHost);
    return host;
}

// ---------------------------------------------------------------- uploads

void TTrsMainForm::StartUpload() {
    // Paused or closing: nothing starts.
    if (FPause || FClosing) return;
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    int n = GetInUploadCount();
    if (n >= FMaxTransThrd) return;
    // Fills free slots in list order: with 3 jobs uploading and a limit of 5, only the first 2
    // eligible jobs start.
    for (int i = 0; i < FActFiles.Count() && n < FMaxTransThrd; ++i) {
        TFileAttrib* j = FActFiles.Items(i);
        // Eligible means new: not finished, transferring, uploaded or paused.
        if (j->IsFinished() || j->InUpload() || j->InDownload() || j->IsUploaded() || j->InPause()) continue;
        ++n;
        UploadFile(j, false);
    }
}

void TTrsMainForm::UploadFile(TFileAttrib* job, bool force) {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    if (FClosing) return;
    // Without force a running upload or an uploaded job is left alone, while a paused upload
    // resumes; ContinueUpLoad passes force to send an uploaded job again.
    if (!force && ((job->InUpload() && !job->InPause()) || job->IsUploaded())) return;
    job->SetInUpload(true);
    job->SetInPause(false);

    auto* worker = new TSendFileThread(FUi, ServerHost(), FServerPort, true);
    // Listed before it starts sending, so a pause or the destructor's wait already sees it.
    AddFileThread(worker);
    auto progress = std::make_shared<TTrsProgress>(this, job, 1, FAlive);
    // The older release names the upload by the hash the job had before the drawing changed.
    std::string serverName = GetServerFileName(job);
    const TDateTime modi = GetFileModifyTime(job->Filename());
    // A drawing changed since it was added gets its new time and MD5 before sending, so the hash
    // sent matches the file.
    if (modi != job->ModiDate()) {
        job->SetModiDate(modi);
        job->SetHashCode(FileMD5(job->Filename()));
        if (!IsRelease11()) serverName = GetServerFileName(job);
    }
    worker->Send(job->Host(), FUserId, job->Filename(), serverName, job->HashCode(),
                 WhileAlive(std::bind_front(&TTrsMainForm::UploadFinished, this)), progress);
    RefreshRow(job);
}

void TTrsMainForm::UploadFinished(TFileThread* sender, const std::string& souFileName, const std::string&,
                                  int32_t retValue) {
    // Unlisted first, so the slot it held is free when StartUpload runs below.
    RemoveFileThread(sender);
    {
        std::lock_guard<std::recursive_mutex> lock(FJobsLock);
        // Found by name, since the job may have been removed while the upload ran.
        if (TFileAttrib* job = FActFiles.Find(souFileName)) {
            // Return 0 marks it uploaded; anything else leaves it in upload and paused, which
            // ContinueUpLoad resends after the next successful connection check.
            job->SetIsUploaded(retValue == 0);
            job->SetInUpload(retValue != 0);
            job->SetInPause(retValue != 0);
            RefreshRow(job);
        }
    }
    StartUpload();
}

// ---------------------------------------------------------------- probe and downloads

void TTrsMainForm::StartDownload() {
    // FInTimer keeps probe passes from overlapping; only the done step clears it.
    if (FInTimer || FClosing) return;
    FInTimer = true;
    const std::string host = ServerHost();
    // The host is copied on the main thread; the pass fills FNeedDownlist in the background, and
    // done swaps it out before starting downloads.
    RunInBackground([this, host] { FindFinishedFiles(FUserId, host, FNeedDownlist, FServerPort); },
                    [this] {
                        std::vector<TFileAttrib*> queue;
                        queue.swap(FNeedDownlist);
                        std::lock_guard<std::recursive_mutex> lock(FJobsLock);
                        for (TFileAttrib* job : queue)
                            if (FActFiles.IndexOf(job) >= 0) DownloadFile(job, false);
                        FInTimer = false;
                    });
}

int32_t TTrsMainForm::FindFinishedFiles(const std::string& userId, const std::string& host,
                                        std::vector<TFileAttrib*>& queue, uint16_t port) {
    queue.clear();
    std::vector<TFileAttrib*> waitList;
    // Counting starts at the running downloads, so queued plus running stays within FMaxTransThrd:
    // with 3 running and a limit of 5, at most 2 are queued.
    int i = GetInDownloadCount(waitList);
    TTcpClient client(host, port);
    client.SetConnectTimeout(10000);
    client.SetReadTimeout(30000);
    try {
        // Up to 3 connect attempts, each failure swallowed; no connection gives -9.
        for (int attempt = 0; attempt < 3 && !client.Connected(); ++attempt) {
            client.Disconnect();
            try {
                client.Connect();
            } catch (const std::exception&) {
            }
        }
        if (!client.Connected()) return -9;
        TRFClient rf(userId, client);
        for (TFileAttrib* job : waitList) {
            std::string name, hash;
            {
                // The job may have changed or gone while the walk ran.
                std::lock_guard<std::recursive_mutex> lock(FJobsLock);
                if (FActFiles.IndexOf(job) < 0 || !IsFileWait(job)) continue;
                name = GetFinishedServerName(job);
                hash = job->HashCode();
            }
            int32_t handle = 0;
            int64_t size = 0;
            std::string serverHash;
            // Result 0 queues the job; -2 moves on to the next job; -103 marks it finished and
            // black, logs the hash and ends the pass; any other code ends the pass.
            const int32_t r = rf.OpenFile(name, handle, size, serverHash);
            if (r == 0) {
                queue.push_back(job);
                if (++i >= FMaxTransThrd) break;
            } else if (r == -2) {
                continue;
            } else if (r == -103) {
                bool finished = false;
                rf.CloseFile(handle, finished);
                {
                    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
                    if (FActFiles.IndexOf(job) >= 0) {
                        job->SetInDownload(false);
                        job->SetIsFinished(true);
                        // Finished and black: UpdateItemState shows dsBlack and RemoveFinishedJobs
                        // will drop it.
                        job->SetIsBlack(true);
                    }
                }
                TLogUtils::Error(userId, "转换失败", hash);
                // The row follows on the main thread when the pass completes.
                FUi.Queue(WhileAlive([this, job] {
                    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
                    if (FActFiles.IndexOf(job) >= 0) RefreshRow(job);
                }));
                break;
            } else {
                break;
            }
        }
        client.Disconnect();
    } catch (const std::exception& e) {
        TLogUtils::Debug("", "Get", e.what());
        // Any exception during the pass also gives -9; jobs already queued stay in queue and are
        // downloaded by the done step.
        return -9;
    }
    return 0;
}

void TTrsMainForm::DownloadFile(TFileAttrib* job, bool force) {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    if (FClosing) return;
    // Proceeds when forced, not yet downloading, or paused; a running, unpaused download is left
    // alone.
    if (!(force || !job->InDownload() || job->InPause())) return;
    job->SetInDownload(true);
    job->SetInPause(false);
    auto* worker = new TGetFileThread(FUi, ServerHost(), FServerPort, true);
    AddFileThread(worker);
    auto progress = std::make_shared<TTrsProgress>(this, job, 2, FAlive);
    // Fetches the Finished-folder file into the target name, which sits beside the source drawing.
    worker->Get(job->Host(), FUserId, GetFinishedServerName(job), GetTargetFileName(job->Filename()),
                WhileAlive(std::bind_front(&TTrsMainForm::DownloadFinished, this)), progress);
    RefreshRow(job);
}

void TTrsMainForm::DownloadFinished(TFileThread* sender, const std::string&, const std::string& tagFileName,
                                    int32_t retValue) {
    RemoveFileThread(sender);
    {
        std::lock_guard<std::recursive_mutex> lock(FJobsLock);
        // The job is found from the target name through GetSourceFileName.
        if (TFileAttrib* job = FActFiles.Find(GetSourceFileName(tagFileName))) {
            // Success finishes the job; failure keeps it in download and paused, for
            // ContinueDownLoad after the next successful check.
            job->SetIsFinished(retValue == 0);
            job->SetInDownload(retValue != 0);
            job->SetInPause(retValue != 0);
            RefreshRow(job);
        }
    }
    // Starts another probe pass at once, unless one is already running.
    StartDownload();
}

// ---------------------------------------------------------------- connection check and resume

bool TTrsMainForm::CheckConnect() {
    // Runs on a background thread; FInConnected is atomic because the done step reads it on the
    // main thread.
    FInConnected = false;
    try {
        TTcpClient client(ServerHost(), FServerPort);
        // A 1 s connect timeout; any exception leaves FInConnected false.
        client.SetConnectTimeout(1000);
        client.Connect();
        FInConnected = true;
        client.Disconnect();
    } catch (const std::exception&) {
    }
    return FInConnected;
}

void TTrsMainForm::DoContinueTask() {
    // Nothing happens until the host is known, while a check is running, or once closing.
    if (ServerHost().empty() || FInTimerContinueTimer || FClosing) return;
    FInTimerContinueTimer = true;
    RunInBackground([this] { CheckConnect(); },
                    [this] {
                        FInTimerContinueTimer = false;
                        if (!FInConnected) {
                            FView.SetStatusText(0, "联接失败");
                            return;
                        }
                        FView.SetStatusText(0, "联接成功");
                        // A successful check clears the pause.
                        FPause = false;
                        // The probe timer is made only when off; it kills itself at a tick while
                        // paused, so the next successful check makes a new one. With FCheckInv 10
                        // it ticks every 10000 ms.
                        if (!FTimer1) {
                            FTimer1 = FUi.SetTimer(static_cast<uint32_t>(FCheckInv) * 1000, WhileAlive([this] {
                                if (FPause) {
                                    FUi.KillTimer(FTimer1);
                                    FTimer1 = 0;
                                } else {
                                    StartDownload();
                                }
                            }));
                        }
                        // Paused uploads and downloads resume before StartUpload hands out the
                        // remaining slots.
                        ContinueUpLoad();
                        ContinueDownLoad();
                        // Restored jobs that had not begun to upload get their slots now.
                        StartUpload();
                    });
}

void TTrsMainForm::ContinueUpLoad() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    for (int i = 0; i < FActFiles.Count(); ++i) {
        TFileAttrib* job = FActFiles.Items(i);
        if (job->InUpload() && job->InPause()) {
            UploadFile(job, false);
        } else if (job->IsUploaded() && !job->IsFinished()) {
            const int32_t now = TickNow();
            auto it = FWaitFileItems.find(job->Filename());
            // First sight of a waiting job starts its clock and does nothing else.
            if (it == FWaitFileItems.end()) {
                FWaitFileItems[job->Filename()] = TWaitFileItem{job->Filename(), now, now};
                continue;
            }
            TWaitFileItem& w = it->second;
            w.LastTime = now;
            // Once a job has waited longer than MaxWaitTime_ (300000 ms by default), its upload is
            // forced again and its clock restarts.
            if (TickElapsed(now, w.StartTime) > MaxWaitTime_) {
                UploadFile(job, true);
                w.StartTime = w.LastTime = now;
            }
        } else if (job->InPause() && !job->InDownload() && !job->IsUploaded() && !job->IsFinished()) {
            // Restored before its upload began: it waits for a slot like a new job.
            job->SetInPause(false);
        }
    }
}

void TTrsMainForm::ContinueDownLoad() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    for (int i = 0; i < FActFiles.Count(); ++i) {
        TFileAttrib* job = FActFiles.Items(i);
        // Only paused downloads resume here; waiting jobs are left to the probe timer.
        if (job->InDownload() && job->InPause()) DownloadFile(job, false);
    }
}

// ---------------------------------------------------------------- progress and pause

std::string TTrsMainForm::FormatProgress(int32_t position, int32_t total) {
    // Rounds to one decimal: 1 of 3 gives 333.33 tenths, rounded to 333, so 33.3.
    const double pct = std::round(static_cast<double>(position) / total * 1000.0) / 10.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", pct);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

void TTrsMainForm::UpdateProgress(TFileAttrib* data, int, int32_t position, int32_t total) {
    // A total of 0 or less is skipped, so this call never divides by zero.
    if (total > 0) FView.ItemProgressChanged(data, FormatProgress(position, total));
}

void TTrsMainForm::Pause() {
    // FPause stops StartUpload and makes the probe timer kill itself at its next tick; a later
    // successful connection check clears it.
    FPause = true;
    PauseFileThreads();
}
