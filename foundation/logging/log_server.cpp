/*
 * Implements the log servers. The base answers every raw write with a not-supported code and
 * filters Log calls by its atomic threshold. The file server turns each entry into one line
 * appended to a per-day file, whose name comes from the base name with its extension replaced by
 * the date and ".log". Each write opens, appends to and closes the file under a mutex.
 */
#include "foundation/logging/log_server.h"

#include "platform/codepage.h"
#include "platform/file_name.h"
#include "platform/program_file.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int32_t kNotSupported = -25; // "不支持命令"

// The name with its extension (from the last "." of the last part) replaced.
std::string ChangeFileExt(const std::string& name, const std::string& ext) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot in a folder name, or no dot at all, means there is no extension: "a.b/log" with ".x"
    // gives "a.b/log.x".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
    // For example, "logs/Client.log" with "X.log" gives "logs/ClientX.log".
    return name.substr(0, dot) + ext;
}

} // namespace

int32_t TLogServerBase::WriteLog(const std::string&, const std::string&, const std::string&) {
    return kNotSupported;
}

int32_t TLogServerBase::WriteLogEx(const std::string& userID, const std::string& action, const std::string& msg) {
    return WriteLog(userID, action, msg);
}

void TLogServerBase::Log(int32_t level, const std::string& userID, const std::string& action,
                         const std::string& msg) {
    // A level equal to the threshold passes: level 2 with threshold 2 writes, level 1 does not.
    if (level >= LogLevel()) WriteLog(userID, action, msg);
}

// A null clock is replaced by Now, so FClock can always be called.
TFileLogServer::TFileLogServer(std::string logFileName, int32_t level, TClock clock)
    : TLogServerBase(level), FFileName(std::move(logFileName)), FClock(clock ? std::move(clock) : TClock(Now)) {}

std::string TFileLogServer::BaseFileNameOf(const std::string& moduleFileName) {
    return FileFolderOf(moduleFileName) + "logs/" + ChangeFileExt(FileNameOf(moduleFileName), ".log");
}

std::shared_ptr<TFileLogServer> TFileLogServer::CreateByModel(const std::string& modelName, int32_t level,
                                                              TClock clock) {
    std::string module = LoadedModuleFileName(modelName);
    // An empty result from the lookup means the program itself.
    if (module.empty()) module = ProgramFileName();
    auto server = std::make_shared<TFileLogServer>(BaseFileNameOf(module), level, std::move(clock));
    std::error_code ec; // a folder that cannot be made shows up as failed writes
    std::filesystem::create_directories(std::filesystem::path(server->FileName()).parent_path(), ec);
    return server;
}

std::string TFileLogServer::FileNameOfDay(TDateTime dt) const {
    const TDateParts p = DecodeDateTime(dt);
    // Month and day have no leading zeros, as std::to_string writes them.
    return ChangeFileExt(FFileName, std::to_string(p.Year) + "-" + std::to_string(p.Month) + "-" +
                                        std::to_string(p.Day) + ".log");
}

int32_t TFileLogServer::WriteLog(const std::string& userID, const std::string& action, const std::string& msg) {
    std::lock_guard<std::mutex> hold(FLock);
    try {
        const TDateTime now = FClock();
        const std::string line =
            Utf8ToAnsi(DateTimeToText(now) + ", " + userID + ", " + action + ", " + msg + "\r\n");
        // O_APPEND writes each line at the file's current end even when another process has it
        // open; O_CREAT makes the day's file on its first entry.
        const int fd = open(FileNameOfDay(now).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        size_t done = 0;
        bool ok = true;
        // Loops over short writes; EINTR retries, while any other failure or a zero-byte write
        // stops with an error.
        while (ok && done < line.size()) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n > 0) done += size_t(n);
            else ok = n < 0 && errno == EINTR;
        }
        // A close error also counts as failure.
        ok = close(fd) == 0 && ok;
        return ok ? 0 : -1;
    } catch (...) {
        // Errors from the clock, the conversion or string building become -1, so logging does not
        // throw to the caller.
        return -1;
    }
}
