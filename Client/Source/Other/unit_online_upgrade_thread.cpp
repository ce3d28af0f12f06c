/*
 * Checks the upgrade service for newer versions of what is installed here and downloads them.
 * DoExecute runs one cycle on the worker's thread: it probes the service's TCP address, refreshes
 * the updater through DownloadUpdater and PlaceUpdater, builds the installed list, asks for an
 * offer, and StartDownloads starts one background thread per offered file. Those threads share a
 * TUpgradeCycle held by shared_ptr, whose mutex guards the lists and per-class progress records.
 * Each file counts its bytes through a TFileRun, and the cycle posts progress and summary messages
 * through the sink. FetchPieces is the piece loop for both the updater and the offered files; it
 * appends at the file's end, so a stopped download resumes where it left off.
 */
#include "Client/Source/Other/unit_online_upgrade_thread.h"

#include "foundation/envelope/en_data_packet.h"
#include "foundation/logging/log_utils.h"
#include "foundation/text/sys_utils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/streams.h"
#include "platform/system.h"
#include "settings/ini_file.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"
#include "transfer/md5.h"
#include "transfer/net/tcp_client.h"
#include "webclients/default_urls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

const char* const kSystem = "System";
const char* const kLogAction = "在线升级";

// The text for a file that was rejected by name or did not arrive completely; size and digest
// failures build their own texts.
std::string FailedText(const std::string& name) {
    return "下载文件 " + name + " 失败。";
}

// Keeps sums given to the progress records within int32_t; for example 3,000,000,000 becomes
// 2,147,483,647 instead of wrapping to a negative value.
int32_t Saturated(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Reinterprets the bits, so -1 arrives as all bits set and the receiver can cast it back to a
// signed value.
uint64_t AsWParam(int64_t v) {
    return static_cast<uint64_t>(v);
}

// A pointer passed as a message parameter; the receiver dereferences it in this process, so the
// object must still be alive when the message is handled.
template <typename T> int64_t Address(const T* p) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

// Sleeps ms in steps of 50 ms; false as soon as stop is set.
bool PauseUnlessStopped(uint32_t ms, const std::atomic<bool>& stop) {
    // For ms = 120 this sleeps 50, 50 and then 20 ms. Stop is checked before each step, so a stop
    // is seen within 50 ms; ms = 0 returns at once.
    for (uint32_t slept = 0; slept < ms; slept += 50) {
        if (stop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(50, ms - slept)));
    }
    return !stop;
}

// The file opened for reading and writing at its end, created when missing,
// and held exclusively, so two downloads can never write one file.
std::unique_ptr<TFileStream> OpenForAppend(const std::string& path) {
    { std::ofstream create(path, std::ios::binary | std::ios::app); }
    // The brief ofstream above creates a missing file without truncating an existing one (append
    // mode), so this open finds it and keeps any earlier bytes.
    auto file = std::make_unique<TFileStream>(path, fmOpenReadWrite | fmShareExclusive);
    // Callers take Size() as the resume position, so a file already holding 300,000 bytes
    // continues at offset 300,000.
    file->Seek(0, TSeekOrigin::soEnd);
    return file;
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    // Errors such as a missing file go into ec and are ignored; callers go on either way.
    std::filesystem::remove(path, ec);
}

bool DigestMatches(const std::string& path, const std::string& hash) {
    const std::string md5 = FileMD5(path);
    // An unreadable file yields an empty digest, which counts as a mismatch whatever the expected
    // hash is.
    return !md5.empty() && TSysUtils::SameText(md5, hash);
}

// Complete: pos reached size. Stalled: too many empty answers in a row. Stopped: the stop flag was
// seen.
enum class TFetchEnd { feComplete, feStalled, feStopped };

// Appends pieces to file until pos reaches size. fetch gives a piece's code
// text (empty for none); onPiece hears of every piece written. A piece that
// holds no byte, or does not decode, is asked for again after pause, but
// only kMaxEmptyPieces times in a row: a service that keeps answering
// nothing must not hold the download for ever.
TFetchEnd FetchPieces(TStream& file, int64_t& pos, int64_t size,
                      const std::function<std::string(int32_t pos, int32_t n)>& fetch,
                      const std::function<void(int64_t appended)>& onPiece, const std::atomic<bool>& stop,
                      uint32_t pause) {
    // Counts consecutive empty answers; any piece that holds bytes resets it to 0.
    int empties = 0;
    while (pos < size) {
        if (stop)
            return TFetchEnd::feStopped;
        // With pieces of 131,072 bytes, size 300,000 and pos 262,144, the last request asks for n
        // = 37,856.
        const auto n = static_cast<int32_t>(std::min<int64_t>(TOnlineUpGradeThread::kPieceSize, size - pos));
        std::string bytes;
        try {
            // The service answers with envelope text; DecodeEnStr turns it back into the raw bytes
            // that are appended.
            bytes = DecodeEnStr("", fetch(static_cast<int32_t>(pos), n));
        } catch (const std::exception&) {
            bytes.clear(); // no answer, or one that is no envelope: nothing arrived
        }
        if (bytes.empty()) {
            // With kMaxEmptyPieces at 5, the fifth empty answer ends the loop as stalled, after
            // four pauses.
            if (++empties >= TOnlineUpGradeThread::kMaxEmptyPieces)
                return TFetchEnd::feStalled;
            if (!PauseUnlessStopped(pause, stop))
                return TFetchEnd::feStopped;
            continue;
        }
        empties = 0;
        // A piece longer than requested is still written whole. pos can then pass size, which ends
        // the loop; callers catch this by comparing pos with the size.
        file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        pos += static_cast<int64_t>(bytes.size());
        // Reported after the write, so a counted byte is always already in the file.
        if (onPiece)
            onPiece(static_cast<int64_t>(bytes.size()));
    }
    return TFetchEnd::feComplete;
}

// Puts the verified download in place of the updater: the bytes are checked
// once more as they are read, so what lands is exactly what was verified, and
// they replace the old program in one step (a new file renamed over it).
bool PlaceUpdater(const std::string& tmp, const std::string& exe, const std::string& hash) {
    try {
        TMemoryStream bytes;
        // The whole download is read into memory, and the digest is taken from those same bytes
        // before they are written.
        bytes.LoadFromFile(tmp);
        if (!TSysUtils::SameText(StreamMD5(bytes), hash))
            return false;
        SaveBytesAtomically(exe, bytes.Memory(), bytes.Size());
        // A program file must be executable here; the bytes were verified above.
        return ::chmod(exe.c_str(), 0755) == 0;
    } catch (const std::exception& e) {
        // Load, save and digest errors become a false result, logged with the target path.
        TLogUtils::Warn("", kLogAction, "更新升级程序 " + exe + ": " + e.what());
        return false;
    }
}

} // namespace

// ---- messages

void TDesktopMessageSink::PostMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) {
    // Handle 0 stands for no window, so the message is dropped.
    if (wnd)
        PostDesktopMessage(wnd, msg, wParam, lParam);
}

void TDesktopMessageSink::SendMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) {
    if (wnd)
        SendDesktopMessage(wnd, msg, wParam, lParam);
}

// ---- the data a cycle shares with its download threads

class TUpgradeCycle {
public:
    // Null when the client could not be built in the constructor; every use checks it first.
    std::shared_ptr<IUpgradeManageSvr> Svr;
    // Set in the constructor and never null afterwards: the desktop sink is used when none is
    // given.
    std::shared_ptr<IUpgradeMessageSink> Sink;
    // Atomic because the download threads read the handles for every message, while any thread may
    // set them.
    std::atomic<TDesktopHandle> MainForm{0};
    std::atomic<TDesktopHandle> UpForm{0};
    // Set by StopDownloads. It ends the piece loops and the pauses of the worker and of every
    // download.
    std::atomic<bool> Stopped{false};
    // Incremented before each download thread starts. It is decremented by that thread's
    // OnCmdFinished, or at once when the start fails. WaitForDownloads waits for 0.
    std::atomic<int> Running{0};
    std::atomic<uint32_t> EmptyPiecePause{1000};

    // Guards everything below; never held while a message is sent.
    mutable std::mutex Lock;
    std::string UserMacID;
    // One progress record per SoftClassify, not per file. Several files of a class add up in one
    // record.
    TDownLoadFileList DownFileList;
    TStrings DownLoadedFileList;
    TStrings DownLoadedFailFileList;
    std::string UpMsg;
    std::u16string UpMsgW; // what the last summary's wParam points at
    // StartDownloads sets it to the number of offered files. It is decremented by End, by
    // ~TFileRun and by a failed start. RunUpgrade skips a cycle while it is above 0.
    int Unfinished = 0;    // files of the cycle that have not ended yet

    void PostMain(uint32_t msg, int64_t wParam, int64_t lParam) {
        Sink->PostMessage(MainForm, msg, AsWParam(wParam), lParam);
    }
    void PostUp(uint32_t msg, int64_t wParam, int64_t lParam) {
        Sink->PostMessage(UpForm, msg, AsWParam(wParam), lParam);
    }
    void SendUp(uint32_t msg, int64_t wParam, int64_t lParam) {
        Sink->SendMessage(UpForm, msg, AsWParam(wParam), lParam);
    }
    // w is local, so the text may only be sent synchronously: SendUp returns only after the window
    // has read it.
    void SendUpText(uint32_t msg, int64_t wParam, const std::string& text) {
        const std::u16string w = Utf8ToUtf16(text);
        SendUp(msg, wParam, Address(w.c_str()));
    }
    // lParam 1 marks an update; StartDownloads posts the first list with 0. Receivers should read
    // the records through ReadProgress, under the lock.
    void PostProgress() { PostUp(TOnlineUpGradeThread::MSG_UPGRADE_PROGRESS, Address(&DownFileList), 1); }

    // The caller holds Lock. The first count is of classes and the later ones are of files: four
    // files in three classes with one verified give 3 and 1.
    std::string HitMessageLocked() const {
        if (DownFileList.Count() == 0)
            return {};
        std::string text = "总共需要更新的软件及库有" + std::to_string(DownFileList.Count()) + "个";
        if (DownLoadedFileList.Count() > 0)
            text += "\r已经下载完成的文件有" + std::to_string(DownLoadedFileList.Count()) + "个";
        if (DownLoadedFailFileList.Count() > 0)
            text += "\r下载失败的文件有" + std::to_string(DownLoadedFailFileList.Count()) + "个";
        return text;
    }

    // One file of the cycle from its start to its end. Bytes are counted to
    // the class's ReceiveSize as they are in the file, each once; a file that
    // fails takes its bytes back, so a class reaches its size only with all
    // its files present.
    class TFileRun {
    public:
        TFileRun(TUpgradeCycle& cycle, int cls, int64_t size) : FCycle(cycle), FClass(cls), FSize(size) {}
        // A file that ends without an outcome (an error, or the worker
        // stopping) leaves neither list and no summary.
        ~TFileRun() {
            // Gives back the counted bytes and drops Unfinished. Without this, an exception or a
            // stop would leave Unfinished above 0, and RunUpgrade would skip every later cycle.
            if (FEnded)
                return;
            std::lock_guard lock(FCycle.Lock);
            AddLocked(-FCounted);
            --FCycle.Unfinished;
        }
        void Count(int64_t bytes) {
            // Never counts past the file's own size. With FSize 100 and FCounted 80, Count(50)
            // adds 20; a negative count adds 0.
            const int64_t add = std::clamp<int64_t>(bytes, 0, std::max<int64_t>(0, FSize - FCounted));
            std::lock_guard lock(FCycle.Lock);
            AddLocked(add);
            FCounted += add;
        }
        // Verified, or failed with error (the file already deleted).
        void End(const std::string& name, bool verified, const std::string& error) {
            {
                std::lock_guard lock(FCycle.Lock);
                if (verified) {
                    FCycle.DownLoadedFileList.Add(name);
                } else {
                    // The bytes are taken back, so the class record cannot reach its size while a
                    // file of it has failed.
                    AddLocked(-FCounted);
                    if (TDownLoadFileRec* rec = Record())
                        rec->SetErrorMsg(error);
                    FCycle.DownLoadedFailFileList.Add(name);
                    TLogUtils::Warn("", kLogAction, error);
                }
                --FCycle.Unfinished;
                FEnded = true;
            }
            // Posted after the lock is released, because messages are never sent while Lock is
            // held.
            FCycle.PostProgress();
            FCycle.PostSummary();
        }

    private:
        TDownLoadFileRec* Record() const {
            // Returns null for a class index outside the list, so counting then does nothing.
            return FClass >= 0 && FClass < FCycle.DownFileList.Count() ? FCycle.DownFileList.Items(FClass)
                                                                       : nullptr;
        }
        void AddLocked(int64_t delta) {
            if (TDownLoadFileRec* rec = Record())
                rec->SetReceiveSize(Saturated(rec->ReceiveSize() + delta));
        }

        TUpgradeCycle& FCycle;
        const int FClass;
        const int64_t FSize;
        int64_t FCounted = 0;
        // Set only by End. It keeps the destructor from undoing an outcome that was already
        // recorded.
        bool FEnded = false;
    };

    // The work of one download thread.
    int32_t DownloadWork(TDataPacket* data, int cls, const std::string& folder) {
        const auto* f = dynamic_cast<const TUpgradeFileRec*>(data);
        // The run is built before the type check may throw, so its destructor still drops
        // Unfinished; throwing first would leave the cycle unfinished for good.
        TFileRun run(*this, cls, f ? f->FileSize() : 0);
        if (!f)
            throw Exception("下载请求不是升级文件");
        // May throw. The run then ends through its destructor, without an outcome.
        std::filesystem::create_directories(folder);
        // DownloadFolder ends in "/", so the name is simply appended to it.
        DownloadUpgradeFile(*f, folder + f->FileName(), run);
        return 0;
    }

    void DownloadUpgradeFile(const TUpgradeFileRec& f, const std::string& path, TFileRun& run) {
        const std::string name = TOnlineUpGradeThread::DisplayName(f);
        if (f.FileSize() <= 0)
            return run.End(name, false, "下载文件 " + name + " 失败");
        // The name comes from the service: it must not lead out of the folder.
        if (!TOnlineUpGradeThread::IsPlainFileName(f.FileName()))
            return run.End(name, false, FailedText(name));

        auto file = OpenForAppend(path);
        // Bytes left by an earlier, stopped run are counted once toward the class before new
        // pieces are fetched.
        int64_t pos = file->Size();
        run.Count(pos);
        const TFetchEnd end = FetchPieces(
            *file, pos, f.FileSize(),
            [&](int32_t at, int32_t n) {
                std::string piece;
                if (Svr)
                    Svr->GetFileData("", "", "", f.SoftClassify(), "", f.RelativePath(), at, n, piece);
                return piece;
            },
            [&](int64_t appended) {
                run.Count(appended);
                PostProgress();
                PostUp(TOnlineUpGradeThread::MSG_UPGRADE_NOTICE, 0, 0);
            },
            Stopped, EmptyPiecePause);
        // The file is held exclusively, so it must be closed before DigestMatches reads it or
        // RemoveFile deletes it.
        file.reset();
        if (end == TFetchEnd::feStopped)
            return; // kept for the next run
        // Requires an exact length. A stalled download, or one that ran past the announced size,
        // falls through to removal.
        if (end == TFetchEnd::feComplete && pos == f.FileSize()) {
            if (DigestMatches(path, f.FileHash())) {
                if (TSysUtils::SameText(f.FileName(), TOnlineUpGradeThread::kUpgradeNotesFile))
                    PostUp(TOnlineUpGradeThread::MSG_UPGRADE_NOTICE, 1, 2);
                return run.End(name, true, {});
            }
            // A wrong digest removes the file, so the next run fetches it from the start instead
            // of resuming on bad bytes.
            RemoveFile(path);
            return run.End(name, false, "下载文件 " + name + " 失败, 校验错误。");
        }
        RemoveFile(path);
        run.End(name, false, FailedText(name));
    }

    // Complete only when every file of the cycle has ended verified: none
    // runs, none failed, and every class holds all its bytes.
    void PostSummary() {
        bool complete;
        int64_t text;
        {
            std::lock_guard lock(Lock);
            complete = Unfinished == 0 && DownLoadedFailFileList.Count() == 0 && DownFileList.Count() > 0;
            // Example: a class of two files with 100 and 50 bytes, where only the first is
            // verified, stays at 100 of 150 and is not complete.
            for (int i = 0; i < DownFileList.Count() && complete; ++i)
                complete = DownFileList.Items(i)->ReceiveSize() >= DownFileList.Items(i)->FileSize();
            UpMsg = complete ? "成功下载更新包" + std::to_string(DownLoadedFileList.Count()) + "个"
                             : HitMessageLocked();
            // Kept as a member so the posted pointer outlives this call; the next summary replaces
            // the text it points at.
            UpMsgW = Utf8ToUtf16(UpMsg);
            text = Address(UpMsgW.c_str());
        }
        if (complete)
            PostUp(TOnlineUpGradeThread::MSG_UPGRADE_NOTICE, 0, 1);
        // lParam 1 marks a complete download; 0 goes with the progress text.
        PostMain(TOnlineUpGradeThread::MSG_UPGRADE_STATE, text, complete ? 1 : 0);
    }
};

// ---- what is installed

std::unique_ptr<TUpgradeFileParaList> BuildInstalledList(TSysIni& ini, TRegSysIni& reg,
                                                         const std::string& programVersion) {
    auto list = std::make_unique<TUpgradeFileParaList>();
    auto add = [&list](const std::string& family, const std::string& cls, const std::string& name,
                       const std::string& version) {
        auto para = std::make_unique<TUpgradeFilePara>();
        para->SetRelativePath(family);
        para->SetSoftClassify(cls);
        para->SetSoftName(name);
        para->SetSoftVersion(version);
        list->Add(std::move(para));
    };
    // The program entry carries an empty relative path, while libraries carry "Wurl" or "Zimb".
    add("", reg.ReadString(kSystem, "OEMVersion", ""), programVersion,
        ini.ReadString(kSystem, "Ver", programVersion));

    const TRegistryHive hive;
    const struct {
        const char* key;
        const char* iniName;
        const char* classKey;
    } libraries[] = {{"Installed Library", "Wurl.ini", "WURLLB"},
                     {"Installed Library Kelm", "Sorv.ini", "SORVLB"}};
    for (const auto& lib : libraries) {
        const std::string key = reg.FileName() + "\\" + lib.key;
        // Each subkey name becomes the library's name in the list.
        for (const std::string& sub : hive.GetKeyNames(key)) {
            const std::optional<TRegValue> path = hive.ReadValue(key + "\\" + sub, "path");
            // Only string or expandable-string path values are used; other types are skipped.
            if (!path ||
                (path->DataType != TRegDataType::rdString && path->DataType != TRegDataType::rdExpandString))
                continue;
            // The path text is joined directly with the INI name, so it is expected to end with a
            // separator.
            const std::string file = path->Text + lib.iniName;
            if (!std::filesystem::is_regular_file(file))
                continue;
            const TIniFile libIni(file);
            add("Wurl", libIni.ReadString(kSystem, lib.classKey, ""), sub,
                libIni.ReadString(kSystem, "Ver", "1.0.0.0"));
        }
    }
    // Joined directly too. An unset value looks for "Zimb.ini" relative to the working directory.
    const std::string zimb = reg.ReadString(kSystem, "ClzimbDir", "") + "Zimb.ini";
    if (std::filesystem::is_regular_file(zimb)) {
        const TIniFile z(zimb);
        add("Zimb", z.ReadString(kSystem, "ZIMBLB", ""), z.ReadString(kSystem, "ZIMBMC", ""),
            z.ReadString(kSystem, "Ver", "1.0.0.0"));
    }
    return list;
}

// ---- the worker

TOnlineUpGradeThread::TOnlineUpGradeThread(IMainThread& ui, TSysIni& ini, TRegSysIni& reg, TSysDir& dir,
                                           std::shared_ptr<IUpgradeMessageSink> sink)
    : TThreadEx(ui), FIni(ini), FReg(reg), FDir(dir), FCycle(std::make_shared<TUpgradeCycle>()) {
    // Without a sink the messages go to the desktop windows.
    FCycle->Sink = sink ? std::move(sink) : std::make_shared<TDesktopMessageSink>();
    FUpgradeUrl = reg.ReadString(kSystem, "OnLineUpgradeUrl",
                                 IsRelease11() ? kDefaultOnLineUpgradeUrl11 : kDefaultOnLineUpgradeUrl);
    try {
        FCycle->Svr = std::make_shared<TUpgradeManageSvr>(FUpgradeUrl);
    } catch (const std::exception& e) {
        // Without a client nothing can be offered; the worker then never wakes by itself.
        TLogUtils::Error("", kLogAction, e.what());
        return;
    }
    // Set only when the client exists. Without one the worker is never given an interval.
    SetInterval(ClampCheckInterval(reg.ReadInteger(kSystem, "CheckUpgradeTimer", kMaxCheckInterval)));
}

TOnlineUpGradeThread::~TOnlineUpGradeThread() {
    // Stopped is set first so the worker's own pauses and its updater download return within 50 ms
    // or one piece, and StopAndWait is not held up by them.
    StopDownloads();
    StopAndWait();
}

TDesktopHandle TOnlineUpGradeThread::MainFormHandle() const {
    return FCycle->MainForm;
}

void TOnlineUpGradeThread::SetMainFormHandle(TDesktopHandle v) {
    FCycle->MainForm = v;
}

TDesktopHandle TOnlineUpGradeThread::UpFormHandle() const {
    return FCycle->UpForm;
}

void TOnlineUpGradeThread::SetUpFormHandle(TDesktopHandle v) {
    FCycle->UpForm = v;
}

std::string TOnlineUpGradeThread::UserMacID() const {
    // Taken under Lock because the worker's thread copies the ID while a cycle runs.
    std::lock_guard lock(FCycle->Lock);
    return FCycle->UserMacID;
}

void TOnlineUpGradeThread::SetUserMacID(const std::string& v) {
    std::lock_guard lock(FCycle->Lock);
    FCycle->UserMacID = v;
}

std::string TOnlineUpGradeThread::HitMessage() const {
    std::lock_guard lock(FCycle->Lock);
    return FCycle->HitMessageLocked();
}

int TOnlineUpGradeThread::AllDownLoadFileCount() const {
    std::lock_guard lock(FCycle->Lock);
    return FCycle->DownFileList.Count();
}

int TOnlineUpGradeThread::AllDownLoadFileProgress() const {
    std::lock_guard lock(FCycle->Lock);
    return FCycle->DownLoadedFileList.Count();
}

std::string TOnlineUpGradeThread::UpMsg() const {
    std::lock_guard lock(FCycle->Lock);
    return FCycle->UpMsg;
}

TStrings TOnlineUpGradeThread::DownLoadedFiles() const {
    // Returns a copy, so the caller can keep it after the lock is released.
    std::lock_guard lock(FCycle->Lock);
    return FCycle->DownLoadedFileList;
}

TStrings TOnlineUpGradeThread::DownLoadedFailFiles() const {
    std::lock_guard lock(FCycle->Lock);
    return FCycle->DownLoadedFailFileList;
}

void TOnlineUpGradeThread::ReadProgress(const std::function<void(const TDownLoadFileList&)>& reader) const {
    std::lock_guard lock(FCycle->Lock);
    // The reader runs under the non-recursive mutex, so calling any locking getter of the worker
    // from it would deadlock.
    reader(FCycle->DownFileList);
}

bool TOnlineUpGradeThread::HasSvr() const {
    return FCycle->Svr != nullptr;
}

int TOnlineUpGradeThread::DownloadsRunning() const {
    return FCycle->Running;
}

void TOnlineUpGradeThread::StopDownloads() {
    FCycle->Stopped = true;
}

bool TOnlineUpGradeThread::WaitForDownloads(uint32_t timeoutMs) {
    // Serves the main thread while it polls, so each worker's OnCmdFinished can run there and
    // lower Running.
    return WaitProcessing(
        MainThread(), [this] { return FCycle->Running == 0; }, timeoutMs);
}

void TOnlineUpGradeThread::SetEmptyPiecePause(uint32_t ms) {
    FCycle->EmptyPiecePause = ms;
}

std::string TOnlineUpGradeThread::DownloadFolder() const {
    // AddBackslash makes sure Tmp ends with a separator before the folder name is added.
    return TSysUtils::AddBackslash(FDir.Tmp()) + kDownloadFolder + "/";
}

void TOnlineUpGradeThread::SendStatus(int64_t wParam, const std::string& text) {
    FCycle->SendUpText(MSG_UPGRADE_STATUS, wParam, text);
}

// ---- rules

bool TOnlineUpGradeThread::SplitProbeAddress(const std::string& url, std::string& host, uint16_t& port) {
    std::string rest = url, piece;
    for (int i = 0; i < 3; ++i)
        TSysUtils::SplitFirst(rest, '/', piece);
    std::string portText = piece;
    // Takes the text before the first ":" as host, leaving "8080" as port text; without a colon
    // the port text is empty.
    TSysUtils::SplitFirst(portText, ':', host);
    port = kProbePort;
    if (!portText.empty()) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(portText.c_str(), &end, 10);
        // The whole text must be a number from 1 to 65535; "0", "99999" or "80x" keep port 80.
        if (errno == 0 && end != portText.c_str() && *end == '\0' && n > 0 && n <= 65535)
            port = static_cast<uint16_t>(n);
    }
    return !host.empty();
}

bool TOnlineUpGradeThread::ServerReachable(const std::string& url) {
    std::string host;
    uint16_t port = 0;
    if (!SplitProbeAddress(url, host, port))
        return false;
    try {
        TTcpClient probe(host, port);
        probe.SetConnectTimeout(kProbeTimeOut);
        probe.Connect();
        const bool connected = probe.Connected();
        // Only checks that a connection opens; nothing is sent over it.
        probe.Disconnect();
        return connected;
    } catch (const std::exception&) {
        return false;
    }
}

uint32_t TOnlineUpGradeThread::ClampCheckInterval(int32_t setting) {
    // -1 becomes 4294967295 as unsigned and is then cut to 1800000.
    return std::min(static_cast<uint32_t>(setting), kMaxCheckInterval);
}

int32_t TOnlineUpGradeThread::ClampUpdateDelay(int32_t setting) {
    return std::clamp(setting, 200, 5000);
}

int TOnlineUpGradeThread::PauseSteps(int32_t updateDelaySetting) {
    // 1000 gives 21 steps (1050 ms); 100 is raised to 200 and gives 5 steps.
    return ClampUpdateDelay(updateDelaySetting) / 50 + 1;
}

std::string TOnlineUpGradeThread::DisplayName(const TUpgradeFileRec& f) {
    if (f.FileName() == kMainProgramFile)
        return "主程序";
    return f.FileVersion().empty() ? f.FileName() : f.FileVersion();
}

bool TOnlineUpGradeThread::IsPlainFileName(const std::string& name) {
    // Rejects both separators and an embedded NUL, so joining the name with a folder cannot leave
    // that folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// ---- the cycle

int32_t TOnlineUpGradeThread::DoExecute() {
    if (Terminated())
        return 0;
    // wParam -2 tells the upgrade window that a cycle is starting.
    FCycle->SendUp(MSG_UPGRADE_STATUS, -2, 0);
    if (!ServerReachable(FUpgradeUrl)) {
        // The main window gets -1 as well, so both windows learn that this cycle ends here.
        FCycle->PostMain(MSG_UPGRADE_STATUS, -1, 0);
        SendStatus(-1, "升级服务器检测失败！");
        return -1;
    }
    try {
        // Any exception of the cycle is logged, and the worker stays alive for the next interval.
        RunUpgrade();
    } catch (const std::exception& e) {
        // The worker lives on for the next cycle.
        TLogUtils::Error("", kLogAction, e.what());
    }
    return 0;
}

void TOnlineUpGradeThread::RunUpgrade() {
    {
        // The files of the previous cycle are still arriving: its lists stay,
        // and no second download of the same files starts.
        std::lock_guard lock(FCycle->Lock);
        if (FCycle->Unfinished > 0)
            return;
    }
    // A failed updater refresh ends the cycle before any offer is asked for.
    if (!UpdateUpdater()) {
        FCycle->PostMain(MSG_UPGRADE_STATUS, -1, 0);
        SendStatus(-1, "更新升级程序失败，请重新运行！");
        return;
    }
    const std::unique_ptr<TUpgradeFileParaList> paras = BuildInstalledList(FIni, FReg, OwnFileVersionStr());
    SendStatus(-1, "正在获取升级内容…");
    TUpgradeFileList offer;
    try {
        // Without a client, or after an error, the offer stays empty and the no-upgrade branch
        // below runs.
        if (FCycle->Svr) {
            FCycle->Svr->GetUpgradeListByParaList("", "", UserMacID(), *paras, offer);
            SendStatus(-1, "正在检查升级列表…");
        }
    } catch (const std::exception& e) {
        TLogUtils::Warn("", kLogAction, e.what());
        SendStatus(-1, "升级列表获取出错…");
    }
    if (offer.Count() > 0) {
        FCycle->PostMain(MSG_UPGRADE_STATUS, 0, 0);
        {
            std::lock_guard lock(FCycle->Lock);
            // The lists of the previous cycle are cleared only when there is a new offer; the
            // guard above ensures none of its files is still running.
            FCycle->DownFileList.Clear();
            FCycle->DownLoadedFileList.Clear();
            FCycle->DownLoadedFailFileList.Clear();
        }
        StartDownloads(offer);
    } else {
        // lParam -3 tells both windows that nothing is offered.
        FCycle->PostMain(MSG_UPGRADE_STATUS, -1, -3);
        FCycle->SendUp(MSG_UPGRADE_STATUS, -1, -3);
    }
}

bool TOnlineUpGradeThread::UpdateUpdater() {
    SendStatus(-2, "正在关闭升级程序");
    // The running updater is closed first, so its program file can be replaced.
    CloseRunningUpdater();
    const std::string exe = FDir.RootPath() + kUpdaterFile;
    const std::string ver = TSysUtils::GetFileVersionStr(exe);
    SendStatus(-2, "正在检查升级程序");
    TUpgradeFileList list;
    try {
        if (FCycle->Svr) {
            FCycle->Svr->GetUpgradeList("", "", UserMacID(), "", kUpdaterTitle, ver, list);
            SendStatus(-2, "服务器链接成功……");
        }
    } catch (const std::exception& e) {
        TLogUtils::Warn("", kLogAction, e.what());
    }
    // Also true when the request failed or there is no client, so a cycle then goes on with the
    // old updater.
    if (list.Count() == 0)
        return true;

    SendStatus(-2, "正在升级升级组件……");
    // Only the first offered item is used.
    const TUpgradeFileRec& f = *list.Items(0);
    bool placed = false;
    if (IsPlainFileName(f.FileName())) {
        const std::string tmp = TSysUtils::AddBackslash(FDir.Tmp()) + f.FileName();
        placed = DownloadUpdater(f, tmp) && PlaceUpdater(tmp, exe, f.FileHash());
        // The temporary copy is kept unless it was placed. DownloadUpdater has already removed any
        // copy that was wrong.
        if (placed)
            RemoveFile(tmp);
    }
    // A verified copy that cannot replace the old program is a failure too.
    SendStatus(-2, placed ? "升级组件升级成功" : "升级组件升级失败！");
    if (!placed)
        TLogUtils::Warn("", kLogAction, "升级组件升级失败：" + f.FileName());
    return placed;
}

bool TOnlineUpGradeThread::DownloadUpdater(const TUpgradeFileRec& f, const std::string& tmp) {
    // An empty or negative size can never be a program.
    if (f.FileSize() <= 0)
        return false;
    std::unique_ptr<TFileStream> file;
    int64_t pos = 0;
    TFetchEnd end;
    try {
        // Opening may throw, for example while another holder keeps the file open; this returns
        // false.
        file = OpenForAppend(tmp);
        pos = file->Size();
        end = FetchPieces(
            *file, pos, f.FileSize(),
            [&](int32_t at, int32_t n) {
                std::string piece;
                if (FCycle->Svr)
                    FCycle->Svr->GetFileData("", "", "", f.SoftClassify(), "", f.FileName(), at, n, piece);
                return piece;
            },
            nullptr, FCycle->Stopped, FCycle->EmptyPiecePause);
    } catch (const std::exception& e) {
        TLogUtils::Warn("", kLogAction, tmp + ": " + e.what());
        return false;
    }
    file.reset();
    // A stop keeps the partial copy for resuming.
    if (end == TFetchEnd::feStopped)
        return false;
    // A stalled, overlong or wrong download is removed, so the next cycle
    // fetches it from the start instead of failing on it for ever.
    if (end != TFetchEnd::feComplete || pos != f.FileSize() || !DigestMatches(tmp, f.FileHash())) {
        RemoveFile(tmp);
        return false;
    }
    return true;
}

int TOnlineUpGradeThread::CloseRunningUpdater() {
    // Matches the exact window title only.
    const auto isUpdater = [](const std::string& title) { return title == kUpdaterTitle; };
    const TDesktopHandle wnd = FindDesktopWindow(isUpdater);
    if (!wnd)
        return 0;
    // Sent synchronously, so the updater has handled the close request before the looks begin.
    SendDesktopMessage(wnd, WM_CLOSE, 0, 0);
    // Looks up to 3001 times, 50 ms apart, about 150 s, while the window is still found; a stop
    // ends the wait with 0.
    for (int look = 0; look < kCloseLooks && FindDesktopWindow(isUpdater); ++look) {
        if (!PauseUnlessStopped(kCloseLookMs, FCycle->Stopped))
            return 0;
    }
    const int steps = PauseSteps(FReg.ReadInteger(kSystem, "UpdateDelay", 1000));
    // A further pause, presumably to let the closed program let go of its file.
    PauseUnlessStopped(static_cast<uint32_t>(steps * 50), FCycle->Stopped);
    return steps;
}

void TOnlineUpGradeThread::StartDownloads(const TUpgradeFileList& offer) {
    std::vector<int> classOf(static_cast<size_t>(offer.Count()));
    {
        std::lock_guard lock(FCycle->Lock);
        TDownLoadFileList& records = FCycle->DownFileList;
        for (int i = 0; i < offer.Count(); ++i) {
            const TUpgradeFileRec& f = *offer.Items(i);
            int j = 0;
            while (j < records.Count() && records.Items(j)->SoftClassify() != f.SoftClassify())
                ++j;
            if (j < records.Count()) {
                TDownLoadFileRec& rec = *records.Items(j);
                // File sizes of one class add up into its record, limited to the int32_t range.
                rec.SetFileSize(Saturated(int64_t{rec.FileSize()} + f.FileSize()));
                // The record's name holds the highest version offered for its class.
                if (TSysUtils::CompareVersion(rec.FileName(), f.FileVersion()) < 0)
                    rec.SetFileName(f.FileVersion());
            } else {
                auto rec = std::make_unique<TDownLoadFileRec>();
                rec->SetFileName(f.FileVersion());
                // A new record remembers the index of the first offered file of its class.
                rec->SetItemIndex(i);
                rec->SetFileSize(Saturated(f.FileSize()));
                rec->SetSoftClassify(f.SoftClassify());
                records.Add(std::move(rec));
            }
            // The class index for each offered file; when a new record was added, j equals its new
            // position.
            classOf[static_cast<size_t>(i)] = j;
        }
        // Every file is counted before any thread starts, so a file that ends early cannot make
        // the summary look complete.
        FCycle->Unfinished = offer.Count();
    }
    // lParam 0 announces the new record list, before any progress.
    FCycle->PostUp(MSG_UPGRADE_PROGRESS, Address(&FCycle->DownFileList), 0);

    const std::string folder = DownloadFolder();
    for (int i = 0; i < offer.Count(); ++i) {
        // The copy is the worker's request; FreeWorkData lets it go once the
        // worker has ended, on the main thread.
        auto request =
            std::make_shared<std::unique_ptr<TUpgradeFileRec>>(std::make_unique<TUpgradeFileRec>());
        (*request)->AssignFrom(offer.Items(i));
        TDataPacket* data = request->get();
        const int cls = classOf[static_cast<size_t>(i)];
        std::shared_ptr<TUpgradeCycle> cycle = FCycle;
        // The lambda holds the cycle by shared_ptr, so the cycle outlives the worker object while
        // downloads still run.
        TBackThreadProc downloadWork = [cycle, cls, folder](TBackGroundThread*, TDataPacket* d) {
            return cycle->DownloadWork(d, cls, folder);
        };
        TNotifyEvent freeWorkData = [request](TThreadEx*) { request->reset(); };
        auto* worker = new TBackGroundThread(MainThread(), downloadWork, freeWorkData, true, 2000, 1);
        worker->SetOnCmdFinished([cycle](TThreadEx*) { --cycle->Running; });
        // Incremented before Start, so WaitForDownloads cannot see 0 while a thread is starting.
        ++cycle->Running;
        try {
            worker->Start(data);
        } catch (const std::exception& e) {
            // A thread that fails to start never runs its file, so both counters are undone here.
            --cycle->Running;
            delete worker;
            std::lock_guard lock(cycle->Lock);
            --cycle->Unfinished;
            TLogUtils::Error("", kLogAction, e.what());
        }
    }
}
