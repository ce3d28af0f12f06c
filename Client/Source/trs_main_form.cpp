/*
 * Builds and ends the transfer controller, reads its settings, identity and saved job list, and
 * keeps the job list and the list of running workers. Drawings enter through AddFile or AddFiles,
 * which check the file and read its size, modification time and MD5 text, then hand them to
 * AddJob. AddJob records the job under FJobsLock, shows a row and calls StartUpload. Name helpers
 * map a drawing to its server, converted and target names and back, and the scheduler uses them
 * when starting and finishing workers. FJobsLock guards the job list and FRunLock the worker list,
 * with FRunLock taken inside FJobsLock. The destructor sets FClosing, pauses workers, waits up to
 * 15 s for them and the background steps, then turns FAlive false so wrapped callbacks do nothing.
 */
#include "Client/Source/trs_main_form.h"

#include "foundation/logging/log_utils.h"
#include "foundation/threads/thread_ex.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_name.h"
#include "platform/guid.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"
#include "transfer/md5.h"
#include "transfer/workers/file_threads.h"
#include "webclients/default_urls.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Section name for every ini and registry setting read here; the scheduler reads the same section
// by its literal name.
const char* const kSystem = "System";
// Registry key under which the newer release keeps the user identifier that GetUserId creates once
// and then reuses.
const char* const kUserKey = "Software\\Corvalen";

// The extension with its dot, taken from the name part; "" when none.
std::string ExtractFileExt(const std::string& path) {
    const std::string name = FileNameOf(path);
    // The last dot wins, so "plan.v2.dwg" gives ".dwg"; a dot in a directory is never seen because
    // only the name part is searched.
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Cuts the old extension's length off the end and appends ext: "D:\w\plan.dwg" with "_T3.dwg"
// gives "D:\w\plan_T3.dwg"; a path with no extension just gets ext appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const std::string e = ExtractFileExt(path);
    return path.substr(0, path.size() - e.size()) + ext;
}

} // namespace

TTrsMainForm::TTrsMainForm(const TTrsEnvironment& env)
    : FEnv(env), FUi(*env.Ui), FView(*env.View), FAlive(std::make_shared<std::atomic<bool>>(true)) {
    // The file log, unless the front-end has set one.
    if (!GetLogServer()) InitLogServer("", llInfo);
    // The job list; every restored job waits to be resumed (the older release leaves them as they were).
    LoadJobList();
    // The job list is loaded first because in the older release the user identifier is the job
    // list's own identifier.
    FUserId = GetUserId();
    FView.ShowTrayIcon();
    FMaxTransThrd = kMaxTransThrd;
    FRoot = FEnv.Dir->Work();
    ReadSettings();
    // Copies the ini's OEMVersion into the registry, where GetServiceHostEx reads it back when
    // asking for a host.
    FEnv.Reg->WriteString(kSystem, "OEMVersion", FEnv.Ini->ReadString(kSystem, "OEMVersion", "Vexdraw"));
    FManServerUrl = FEnv.Ini->ReadString(kSystem, "SvrManUrl", kDefaultSvrManUrl);
    // The lookup runs on a background thread and reads FManServerUrl and FUserId, so it starts
    // only after both are set; until it publishes, ServerHost() is empty and DoContinueTask does
    // nothing.
    StartHostLookup();
    FCanclose = false;
    FFirstShow = true;
    // The older release keeps an upgrade address that is already there.
    const std::string upgradeUrl = IsRelease11() ? kDefaultOnLineUpgradeUrl11 : kDefaultOnLineUpgradeUrl;
    if (!IsRelease11() || FEnv.Reg->ReadString(kSystem, "OnLineUpgradeUrl", "").empty())
        FEnv.Reg->WriteString(kSystem, "OnLineUpgradeUrl", upgradeUrl);
    // The connection timer runs for the whole life of the controller.
    FTimerContinue = FUi.SetTimer(2000, WhileAlive([this] { DoContinueTask(); }));
}

TTrsMainForm::~TTrsMainForm() {
    // Set first so that StartUpload, UploadFile, DownloadFile and StartDownload start nothing
    // while the destructor waits.
    FClosing = true;
    // Killing the timers stops new probes, connection checks and the upgrade wake-up; a zero id
    // means that timer is already off.
    for (int* t : {&FTimer1, &FTimerContinue, &FTimerUpdate})
        if (*t) FUi.KillTimer(*t);
    // Stopped workers report at once; waiting for them (and for the bounded
    // background steps, which use the job list) keeps any of them from
    // reaching a controller or main loop that is gone.
    PauseFileThreads();
    WaitProcessing(FUi, [this] { return RunningThreadCount() == 0 && FBackground == 0; }, 15000);
    *FAlive = false;
    std::lock_guard<std::mutex> lock(FRunLock);
    // The list holds only pointers; clearing it drops them without deleting any worker.
    FRunThreads.clear();
}

int32_t TTrsMainForm::TickElapsed(int32_t now, int32_t start) {
    // Subtracting as unsigned keeps the result right across the wrap: start 0x7FFFFF00 and now
    // 0x80000100 (negative as int32) give 512 ms.
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
}

// ---------------------------------------------------------------- settings

void TTrsMainForm::ReadSettings() {
    FFileExt = FEnv.Ini->ReadString(kSystem, "FileExt", ".dwg");
    FFinishedFileExt = FEnv.Ini->ReadString(kSystem, "FinishedFileExt", "_T3.dwg");
    // Seconds between probe passes, kept in 5..600: 2 becomes 5, 1000 becomes 600.
    FCheckInv = std::clamp(FEnv.Ini->ReadInteger(kSystem, "CheckInv", 10), 5, 600);
    // Seconds to milliseconds: the default 300 gives 300000, how long an uploaded job may wait for
    // its result before ContinueUpLoad sends it again.
    MaxWaitTime_ = FEnv.Ini->ReadInteger(kSystem, "MaxWaitNotFindTime", 300) * 1000;
    // The server's port: fixed for the product, a setting so tests can use an ephemeral one.
    const int port = FEnv.Ini->ReadInteger(kSystem, "Port", kServerPort);
    // A port of 0 or 70000 falls back to kServerPort (8091).
    FServerPort = port > 0 && port < 65536 ? static_cast<uint16_t>(port) : kServerPort;
}

std::string TTrsMainForm::JobListFileName() const {
    return FEnv.Dir->System() + kActiveFilesName;
}

void TTrsMainForm::LoadJobList() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    const std::string f = JobListFileName();
    // A missing list file leaves the list as it is; a file that fails to load is logged and the
    // list emptied, so start-up goes on with no jobs.
    if (!fs::exists(f)) return;
    try {
        FActFiles.LoadFromFile(f);
    } catch (const std::exception& e) {
        TLogUtils::Error("", "读取文件表", e.what());
        FActFiles.Clear();
        return;
    }
    // Marking every restored job paused lets ContinueUpLoad and ContinueDownLoad resume
    // interrupted transfers after the first successful connection check, and release jobs that had
    // not begun.
    if (!IsRelease11())
        for (int i = 0; i < FActFiles.Count(); ++i) FActFiles.Items(i)->SetInPause(true);
}

void TTrsMainForm::SaveJobList() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    try {
        // The system directory is created first so the first save on a fresh machine can succeed;
        // errors are logged, not thrown, so a failed save does not stop CloseQuery.
        fs::create_directories(FEnv.Dir->System());
        FActFiles.SaveToFile(JobListFileName());
    } catch (const std::exception& e) {
        TLogUtils::Error("", "保存文件表", e.what());
    }
}

// ---------------------------------------------------------------- identity

std::string TTrsMainForm::GetUserId() {
    // The older release names the user by the job list's own identifier.
    if (IsRelease11()) {
        std::lock_guard<std::recursive_mutex> lock(FJobsLock);
        return FActFiles.UniqIDStr();
    }
    TRegistryHive hive;
    try {
        // An empty stored value counts as none; a new GUID is then created and written so later
        // runs reuse it.
        if (auto v = hive.ReadValue(kUserKey, "Vexdraw"); v && !v->Text.empty()) return v->Text;
        const std::string id = GUIDToString(CreateGuid());
        hive.WriteString(kUserKey, "Vexdraw", id);
        return id;
    } catch (const std::exception& e) {
        // An unwritable hive: this run still gets an identifier.
        TLogUtils::Error("", "GetUserId", e.what());
        return GUIDToString(CreateGuid());
    }
}

std::string TTrsMainForm::GetMacAddress() {
    return FirstAdapterMacAddress();
}

std::string TTrsMainForm::GetUserMacId() {
    const std::string mac = GetMacAddress();
    const std::string pad = "@@00000000000000";
    // Left-pads with the start of pad to 16 characters: a 12-character MAC gets "@@00" in front,
    // an empty one becomes the whole pad, and 16 or more is returned as is.
    return mac.size() >= 16 ? mac : pad.substr(0, 16 - mac.size()) + mac;
}

// ---------------------------------------------------------------- jobs

bool TTrsMainForm::IsFinishedFileName(const std::string& fileName) const {
    const std::string name = FileNameOf(fileName);
    const std::string suffix = FileNameOf(FFinishedFileExt);
    // Case-sensitive match on the name parts: "plan_T3.dwg" ends with "_T3.dwg", "plan_t3.dwg"
    // does not.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool TTrsMainForm::IsValidFile(const std::string& fileName) const {
    struct stat st {};
    // Only regular files that stat can read.
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Empty drawings and those over kMaxFileSize (102400000 bytes) are refused.
    if (st.st_size <= 0 || st.st_size > static_cast<off_t>(kMaxFileSize)) return false;
    // The extension is compared ignoring ASCII case, so "PLAN.DWG" passes for ".dwg"; a converted
    // output such as "plan_T3.dwg" also has ".dwg" and is refused only by the finished-name test.
    return AsciiSameText(ExtractFileExt(fileName), FFileExt) && !IsFinishedFileName(fileName);
}

TDateTime TTrsMainForm::GetFileModifyTime(const std::string& fileName) {
    struct stat st {};
    // 0 stands for unreadable; AddJob and UploadFile compare these values for equality, so a
    // vanished file reads as changed against a real date.
    if (::stat(fileName.c_str(), &st) != 0) return 0;
    tm local{};
    localtime_r(&st.st_mtim.tv_sec, &local);
    // Seconds are folded by % 60 so a leap second 60 becomes 0 and encoding does not fail;
    // milliseconds come from the nanosecond part.
    TDateParts p{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec % 60, static_cast<int>(st.st_mtim.tv_nsec / 1000000)};
    try {
        return EncodeDateTime(p);
    } catch (const EConvertError&) {
        return 0;
    }
}

// Static and touching no member, so AddFiles can run it on reader threads; a size that cannot be
// read is recorded as 0.
TTrsMainForm::TDrawingFacts TTrsMainForm::ReadDrawingFacts(const std::string& fileName) {
    TDrawingFacts facts;
    std::error_code ec;
    const auto size = fs::file_size(fileName, ec);
    facts.Size = ec ? 0 : static_cast<int64_t>(size);
    facts.ModiDate = GetFileModifyTime(fileName);
    facts.HashCode = FileMD5(fileName);
    return facts;
}

void TTrsMainForm::AddFile(const std::string& fileName) {
    // Reads the facts on the calling thread, so the main loop waits for this drawing's MD5.
    if (!IsValidFile(fileName) || GetFileItem(fileName)) return;
    AddJob(fileName, ReadDrawingFacts(fileName));
}

void TTrsMainForm::AddFiles(const std::vector<std::string>& files) {
    std::vector<std::string> names;
    // Invalid files, existing jobs and repeats within files are dropped before any reading; only
    // the first of repeated names stays.
    for (const std::string& f : files)
        if (IsValidFile(f) && !GetFileItem(f) && std::find(names.begin(), names.end(), f) == names.end())
            names.push_back(f);
    if (names.empty()) return;

    std::vector<TDrawingFacts> facts(names.size());
    std::vector<bool> isRead(names.size(), false);
    std::mutex lock;
    std::condition_variable readOne;
    size_t next = 0;
    // Each reader claims the next index under the lock, reads outside it, then stores the result,
    // marks it read and wakes the main thread.
    auto reader = [&] {
        std::unique_lock<std::mutex> guard(lock);
        while (next < names.size()) {
            const size_t k = next++;
            guard.unlock();
            TDrawingFacts read = ReadDrawingFacts(names[k]);
            guard.lock();
            facts[k] = std::move(read);
            isRead[k] = true;
            readOne.notify_all();
        }
    };
    // Reader count is the smaller of the drawing count and hardware_concurrency clamped to 1..4:
    // 10 drawings on 8 cores use 4 readers, 2 drawings use 2, and a reported 0 cores still gives
    // 1.
    const size_t count = std::min<size_t>(names.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> readers;
    // However this ends, the readers take no further drawing and are joined.
    auto stopReaders = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Setting next to the end makes each reader leave after its current drawing; joining
            // is required because destroying a joinable std::thread terminates the program.
            next = names.size();
        }
        for (std::thread& t : readers) t.join();
    };
    try {
        for (size_t i = 0; i < count; ++i) readers.emplace_back(reader);
        // The main loop keeps running meanwhile; each drawing is added once it
        // and every one before it are read, so rows appear in the given order.
        size_t added = 0;
        while (added < names.size()) {
            FUi.ProcessMessages();
            std::vector<TDrawingFacts> ready;
            {
                std::unique_lock<std::mutex> guard(lock);
                // Waits at most 10 ms for the next drawing in order, so ProcessMessages runs often
                // even while a large drawing is being read.
                readOne.wait_for(guard, std::chrono::milliseconds(10), [&] { return isRead[added]; });
                // Takes only the unbroken run starting at added: if drawings 0 and 2 are read but
                // 1 is not, only 0 is taken this round.
                for (size_t k = added; k < names.size() && isRead[k]; ++k) ready.push_back(std::move(facts[k]));
            }
            // AddJob runs outside the reader lock, since it shows a row and starts uploads.
            for (TDrawingFacts& f : ready) AddJob(names[added++], std::move(f));
        }
    } catch (...) {
        stopReaders();
        throw;
    }
    stopReaders();
}

void TTrsMainForm::AddJob(const std::string& fileName, TDrawingFacts facts) {
    // The main loop ran since the facts were read: the drawing may be gone,
    // changed or already added.
    if (!IsValidFile(fileName)) return;
    std::error_code ec;
    // A size that cannot be read, or a size or time unlike those read earlier, makes it read the
    // facts again, MD5 included.
    if (static_cast<int64_t>(fs::file_size(fileName, ec)) != facts.Size ||
        GetFileModifyTime(fileName) != facts.ModiDate)
        facts = ReadDrawingFacts(fileName);
    TFileAttrib* job;
    {
        std::lock_guard<std::recursive_mutex> lock(FJobsLock);
        // Checked again under the lock: a duplicate found here is dropped without a row.
        if (FActFiles.Find(fileName)) return;
        job = FActFiles.AddNewJob();
        job->SetFilename(fileName);
        job->SetSize(facts.Size);
        job->SetHashCode(facts.HashCode);
        job->SetIsUploaded(false);
        job->SetIsFinished(false);
        job->SetInUpload(false);
        job->SetHost(ServerHost());
        job->SetModiDate(facts.ModiDate);
    }
    // The row is added after the job lock is let go; StartUpload may then begin this job's upload
    // at once if a slot is free.
    FView.AddListItem(job);
    StartUpload();
}

TFileAttrib* TTrsMainForm::GetFileItem(const std::string& fileName) {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    // The lock covers only the lookup; callers use the returned pointer without it.
    return FActFiles.Find(fileName);
}

void TTrsMainForm::RemoveFinishedJobs() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    // Walks from the end so deleting an item does not shift one not yet seen; failed jobs are
    // finished too, so they go as well.
    for (int i = FActFiles.Count() - 1; i >= 0; --i)
        if (FActFiles.Items(i)->IsFinished()) FActFiles.Delete(i);
}

void TTrsMainForm::RebuildRows() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    FView.ClearListItems();
    for (int i = 0; i < FActFiles.Count(); ++i) FView.AddListItem(FActFiles.Items(i));
}

void TTrsMainForm::NDelFinishedClick() {
    RemoveFinishedJobs();
    RebuildRows();
}

void TTrsMainForm::WaitForServerHost() {
    // Returns once the host lookup has published a host or after 10000 ms.
    WaitProcessing(FUi, [this] { return !ServerHost().empty(); }, 10000, 50);
}

int TTrsMainForm::UpdateItemState(const TFileAttrib* job) {
    // Transfer flags are checked before the finished and uploaded ones: an uploading job shows
    // dsUploading even if uploaded is set; a finished job shows dsBlack when IsBlack, else dsDone;
    // a job with no flag is dsNew (-1).
    if (job->InUpload()) return job->InPause() ? dsUploadPaused : dsUploading;
    if (job->InDownload()) return job->InPause() ? dsDownloadPaused : dsDownloading;
    if (job->IsFinished()) return job->IsBlack() ? dsBlack : dsDone;
    if (job->IsUploaded()) return dsWaiting;
    return dsNew;
}

void TTrsMainForm::RefreshRow(TFileAttrib* job) {
    FView.ItemStateChanged(job, UpdateItemState(job));
}

int TTrsMainForm::GetInUploadCount() {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    // A failed upload keeps InUpload with InPause (see UploadFinished), so it still holds a slot
    // in StartUpload's count until it is resumed.
    return FActFiles.EnmuItems([](TFileAttrib* j) { return j->InUpload(); });
}

bool TTrsMainForm::IsFileWait(const TFileAttrib* job) {
    // The jobs a probe pass asks the server about: uploaded, not finished, not downloading, not
    // paused.
    return job->IsUploaded() && !job->IsFinished() && !job->InDownload() && !job->InPause();
}

int TTrsMainForm::GetInDownloadCount(std::vector<TFileAttrib*>& waitList) {
    std::lock_guard<std::recursive_mutex> lock(FJobsLock);
    // Returns the number of running downloads and fills waitList, cleared first, with the waiting
    // jobs in list order.
    waitList.clear();
    int n = 0;
    for (int i = 0; i < FActFiles.Count(); ++i) {
        TFileAttrib* j = FActFiles.Items(i);
        if (j->InDownload())
            ++n;
        else if (IsFileWait(j))
            waitList.push_back(j);
    }
    return n;
}

std::string TTrsMainForm::GetServerFileName(const TFileAttrib* job) const {
    // The MD5 text plus the drawing's own extension, so drawings with equal content get the same
    // server name.
    return job->HashCode() + ExtractFileExt(job->Filename());
}

std::string TTrsMainForm::GetFinishedServerName(const TFileAttrib* job) const {
    // The converted result sits under the server's Finished folder, named by the hash and the
    // finished suffix.
    return "Finished\\" + job->HashCode() + FFinishedFileExt;
}

std::string TTrsMainForm::GetTargetFileName(const std::string& fileName) const {
    // "D:\w\plan.dwg" becomes "D:\w\plan_T3.dwg".
    return ChangeFileExt(fileName, FFinishedFileExt);
}

std::string TTrsMainForm::GetSourceFileName(const std::string& target) const {
    // Counts in UTF-16 units: "D:\w\plan_T3.dwg" loses the 7 units of "_T3.dwg" and gets ".dwg",
    // giving "D:\w\plan.dwg"; DownloadFinished finds the job by this name. A target no longer than
    // the suffix yields FFileExt alone.
    const size_t n = Utf16Length(FFinishedFileExt);
    const size_t keep = Utf16Length(target) > n ? Utf16Length(target) - n : 0;
    return Utf16Left(target, keep) + FFileExt;
}

void TTrsMainForm::AddFileThread(TFileThread* thrd) {
    std::lock_guard<std::mutex> lock(FRunLock);
    FRunThreads.push_back(thrd);
}

void TTrsMainForm::RemoveFileThread(TFileThread* thrd) {
    std::lock_guard<std::mutex> lock(FRunLock);
    // Removes every entry for thrd; an unknown pointer changes nothing.
    FRunThreads.erase(std::remove(FRunThreads.begin(), FRunThreads.end(), thrd), FRunThreads.end());
}

void TTrsMainForm::PauseFileThreads() {
    std::lock_guard<std::mutex> lock(FRunLock);
    // Workers stay listed after Pause until their completion calls RemoveFileThread, which
    // RunningThreadCount and the destructor's wait rely on.
    for (TFileThread* t : FRunThreads) t->Pause();
}

int TTrsMainForm::RunningThreadCount() {
    std::lock_guard<std::mutex> lock(FRunLock);
    return static_cast<int>(FRunThreads.size());
}

// ---------------------------------------------------------------- lifecycle

void TTrsMainForm::FirstShow() {
    // Runs once; later shows return here.
    if (!FFirstShow) return;
    // A one-shot 10 s delay: the timer kills itself, then wakes the upgrade worker if one was set.
    FTimerUpdate = FUi.SetTimer(10000, WhileAlive([this] {
        FUi.KillTimer(FTimerUpdate);
        FTimerUpdate = 0;
        if (FOnlineUpGradeThread) FOnlineUpGradeThread->StartEvent();
    }));
    RemoveFinishedJobs();
    RebuildRows();
    // Starts a connection check at once instead of waiting for the 2 s timer.
    DoContinueTask();
    FFirstShow = false;
}

void TTrsMainForm::CloseQuery(bool canClose) {
    FCanclose = canClose;
    if (FCanclose) {
        FClosing = true; // no transfer starts any more
        // Asked after FClosing is set, so no new worker appears between the two steps.
        PauseFileThreads();
    }
    SaveJobList();
    if (!FCanclose) {
        FView.HideToTray();
        FView.ShowBalloon("Nimbrel", "缩小到托盘，程序将继续工作。");
    }
}

std::string TTrsMainForm::ServerHost() const {
    // Copied under FHostLock because the host lookup writes it from a background thread.
    std::lock_guard<std::mutex> lock(FHostLock);
    return FServerHost;
}
