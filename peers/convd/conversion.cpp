/*
 * Converts uploaded drawings in the background. Notify runs on a connection's thread, filters
 * finished-file notifications and, under FLock, adds the job to FQueue and its user and hash key
 * to FPending. Run, on the worker the constructor starts, waits until the front job's ReadyAt,
 * runs Convert without the lock, then drops the key from FPending and wakes WaitIdle. Convert
 * writes a temporary file and renames it to the converted name, or leaves a ".failed" marker that
 * CheckOpen reports. Stop sets FStopping, drops queued jobs and joins the worker.
 */
#include "peers/convd/conversion.h"

#include "foundation/logging/log_utils.h"
#include "platform/guid.h"
#include "transfer/net/fields.h"
#include "transfer/service/remote_names.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

extern char** environ;

namespace {

// A hash is used in a file name: only hexadecimal digits pass.
bool IsHashText(const std::string& hash) {
    // An empty hash would give the converted name "Finished\_T3.dwg", so it is refused.
    if (hash.empty()) return false;
    for (char c : hash)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool PassThroughConverter(const std::string& input, const std::string& output) {
    std::ifstream in(input, std::ios::binary);
    char magic[4] = {};
    // A file shorter than four bytes or with other leading bytes fails before any output is
    // created.
    if (!in.read(magic, 4) || std::string(magic, 4) != "AC10") return false;
    // Rewinds so that the copy includes the four bytes just read.
    in.seekg(0);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    // The result is the output stream's state after close, so a failed write or close reports
    // false.
    return static_cast<bool>(out);
}

TConverter ExternalConverter(const std::string& program) {
    return [program](const std::string& input, const std::string& output) {
        // posix_spawnp takes mutable char pointers, so the arguments are copied into local
        // strings.
        std::string a0 = program, a1 = input, a2 = output;
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            TLogUtils::Error("", "Convert", "cannot start " + program);
            return false;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::error_code ec;
        // A converter killed by a signal, exiting non-zero, or leaving no regular output file all
        // count as failure.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::is_regular_file(output, ec);
    };
}

TConversion::TConversion(std::shared_ptr<TUserFileStore> store, TConverter converter, std::chrono::milliseconds delay)
    : FStore(std::move(store)), FConverter(std::move(converter)), FDelay(delay) {
    FWorker = std::thread([this] { Run(); });
}

TConversion::~TConversion() {
    Stop();
}

void TConversion::Stop() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
        // Dropped jobs keep their keys in FPending; WaitIdle still returns because it also waits
        // for FStopping.
        FQueue.clear();
    }
    FChanged.notify_all();
    // The joinable check makes a second Stop, as from the destructor, a no-op.
    if (FWorker.joinable()) FWorker.join();
}

std::string TConversion::UserPath(const std::string& userId, const std::string& name) const {
    return FStore->PathOf(userId + "\\" + name);
}

void TConversion::Notify(int32_t action, const std::string& clientText, const std::string& userId,
                         const std::string& fileName) {
    TLogUtils::Info(userId, "Notify " + std::to_string(action), clientText + " " + fileName);
    if (action != FileAction_Finished) return;
    // "<MD5 text>,<name>"; drawings of the empty user have no Finished folder.
    const size_t comma = fileName.find(',');
    if (comma == std::string::npos || userId.empty()) return;
    const std::string hash = fileName.substr(0, comma);
    const std::string name = fileName.substr(comma + 1);
    const auto parts = SplitRemoteName(name);
    // Names in the Finished folder are skipped, so converted results are not queued for conversion
    // again.
    if (!IsHashText(hash) || !IsSafeRemoteName(userId, name) || SameText(parts[0], FinishedFolder)) return;

    const std::string converted = UserPath(userId, ConvertedName(hash));
    std::error_code ec;
    if (converted.empty() || fs::exists(converted, ec)) return;
    {
        std::lock_guard lock(FLock);
        // A second notification for a user and hash already queued or running adds nothing, and
        // none is accepted after Stop.
        if (FStopping || !FPending.insert(userId + "\\" + hash).second) return;
        // A new upload gets a new chance: the old verdict goes.
        fs::remove(converted + FailedSuffix, ec);
        // Every job waits the same delay, so the queue stays ordered by ReadyAt and the front job
        // is always the first due.
        FQueue.push_back({userId, name, hash, std::chrono::steady_clock::now() + FDelay});
    }
    FChanged.notify_all();
}

bool TConversion::CheckOpen(const std::string& userId, const std::string& fileName, std::string&) {
    const auto parts = SplitRemoteName(fileName);
    if (userId.empty() || parts.size() < 2 || !SameText(parts[0], FinishedFolder)) return false;
    const std::string path = UserPath(userId, fileName);
    std::error_code ec;
    // True only for a name under Finished whose conversion left a failed marker.
    return !path.empty() && fs::exists(path + FailedSuffix, ec);
}

void TConversion::WaitIdle() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FPending.empty() || FStopping; });
}

void TConversion::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FStopping) return;
        const TJob job = FQueue.front();
        // wait_until yields the predicate: true means Stop came before the job was due, and the
        // job is abandoned.
        if (FChanged.wait_until(lock, job.ReadyAt, [this] { return FStopping; })) return;
        FQueue.pop_front();
        // Unlocked while converting so that Notify and WaitIdle are not held up by a slow
        // converter.
        lock.unlock();
        try {
            Convert(job);
        } catch (const std::exception& e) {
            TLogUtils::Error(job.UserId, "Convert", job.Name + " " + e.what());
        }
        lock.lock();
        // Runs even when Convert threw, so WaitIdle is not left waiting.
        FPending.erase(job.UserId + "\\" + job.Hash);
        FChanged.notify_all();
    }
}

void TConversion::Convert(const TJob& job) {
    const std::string source = UserPath(job.UserId, job.Name);
    const std::string converted = UserPath(job.UserId, ConvertedName(job.Hash));
    std::error_code ec;
    // A missing source leaves neither a result nor a failed marker.
    if (source.empty() || converted.empty() || !fs::is_regular_file(source, ec)) return;
    fs::create_directories(fs::path(converted).parent_path(), ec);
    // The result appears under its name only when complete, so that a probe
    // never opens half of it.
    const std::string temp = converted + "." + GUIDToString(CreateGuid()) + ".tmp";
    bool ok = FConverter(source, temp) && fs::is_regular_file(temp, ec);
    if (ok) {
        std::error_code renameError;
        fs::rename(temp, converted, renameError);
        ok = !renameError;
    }
    if (!ok) {
        fs::remove(temp, ec);
        // The marker sits beside the converted name, where CheckOpen looks; a new upload of the
        // same hash removes it in Notify.
        std::ofstream(converted + FailedSuffix).put('\n');
        TLogUtils::Error(job.UserId, "转换失败", job.Hash);
        return;
    }
    TLogUtils::Info(job.UserId, "Converted", job.Name + " -> " + ConvertedName(job.Hash));
}
