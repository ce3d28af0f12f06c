// Log servers: the interface through which the system writes its diagnostic
// log, the reference-counted base with a level threshold, and the file
// server that writes one file per day.
//
// A log line is "%s, %s, %s, %s" of the local time ("yyyy-M-d hh:mm:ss", the
// date alone at exactly midnight), user, action and message, then CR LF, in
// code page 936. Log servers are shared as std::shared_ptr<ILogServer>.
#pragma once

#include "platform/date_time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Levels: a server writes the entries at or above its threshold.
enum : int32_t { llAll = 0, llDebug = 1, llInfo = 2, llWarn = 3, llError = 4, llFatal = 5 };

class ILogServer {
public:
    virtual ~ILogServer() = default;
    // Writes one entry whatever its level; 0 on success.
    virtual int32_t WriteLog(const std::string& userID, const std::string& action, const std::string& msg) = 0;
    // A second raw entry point; unless a server replaces it, WriteLog.
    virtual int32_t WriteLogEx(const std::string& userID, const std::string& action, const std::string& msg) = 0;
    // WriteLog when level is at least the threshold, nothing otherwise.
    virtual void Log(int32_t level, const std::string& userID, const std::string& action, const std::string& msg) = 0;

    void All(const std::string& userID, const std::string& action, const std::string& msg) {
        Log(llAll, userID, action, msg);
    }
    void Debug(const std::string& userID, const std::string& action, const std::string& msg) {
        Log(llDebug, userID, action, msg);
    }
    void Info(const std::string& userID, const std::string& action, const std::string& msg) {
        Log(llInfo, userID, action, msg);
    }
    void Warn(const std::string& userID, const std::string& action, const std::string& msg) {
        Log(llWarn, userID, action, msg);
    }
    void Error(const std::string& userID, const std::string& action, const std::string& msg) {
        Log(llError, userID, action, msg);
    }
    void Fatal(const std::string& userID, const std::string& action, const std::string& msg) {
        Log(llFatal, userID, action, msg);
    }
};

// The base of log servers: keeps the threshold; writes nothing itself.
class TLogServerBase : public ILogServer {
public:
    explicit TLogServerBase(int32_t level = llAll) : FLogLevel(level) {}
    // -25 ("不支持命令"): the base class writes nowhere.
    int32_t WriteLog(const std::string& userID, const std::string& action, const std::string& msg) override;
    int32_t WriteLogEx(const std::string& userID, const std::string& action, const std::string& msg) override;
    void Log(int32_t level, const std::string& userID, const std::string& action, const std::string& msg) override;

    int32_t LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
    void SetLogLevel(int32_t level) { FLogLevel.store(level, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> FLogLevel;
};

// Writes entries to daily files: the base file name ".../logs/Client.log"
// gives ".../logs/Client2017-1-5.log" on 5 January 2017. Each entry opens the
// file (creating it), appends its line and closes it again, under FLock, so
// the file stays readable and movable between entries. Any thread may log.
class TFileLogServer : public TLogServerBase {
public:
    // The local time of an entry; tests set a clock of their own.
    using TClock = std::function<TDateTime()>;

    // The base file name as given; clock defaults to Now.
    TFileLogServer(std::string logFileName, int32_t level, TClock clock = nullptr);
    // The base file name from the loaded module called modelName (the program
    // itself when empty or not loaded): its folder, "logs/", its name with the
    // extension ".log". The "logs" folder is created at once.
    static std::shared_ptr<TFileLogServer> CreateByModel(const std::string& modelName, int32_t level,
                                                         TClock clock = nullptr);
    // The base file name for a module file (".../Client.exe" -> ".../logs/Client.log").
    static std::string BaseFileNameOf(const std::string& moduleFileName);

    // 0, or -1 when the file could not be written; never throws.
    int32_t WriteLog(const std::string& userID, const std::string& action, const std::string& msg) override;

    const std::string& FileName() const { return FFileName; }
    // The day's file name for the date of dt.
    std::string FileNameOfDay(TDateTime dt) const;

private:
    std::string FFileName; // the base file name
    TClock FClock;
    std::mutex FLock; // serialises writers
};
