// The process-wide log server and the class-level entry points through which
// the whole system logs.
#pragma once

#include "foundation/logging/log_server.h"

#include <memory>
#include <string>

// The process-wide log server: none at start. Set once at start-up, before
// worker threads run, and released (set to none) at program end; reading it
// is safe from any thread.
std::shared_ptr<ILogServer> GetLogServer();
void SetLogServer(std::shared_ptr<ILogServer> server);

// Creates and sets the process-wide log server, a TFileLogServer beside the
// program (TFileLogServer::CreateByModel), and returns it. A negative level
// is read from the registry of the current user: the DWORD value "LogLevel"
// of the key "Software\Corvalen\<name>\System", where <name> is name (or the
// program file's name when name is empty) without folder and extension; 3
// (Warn) when the key or value is missing or not a DWORD. The module is then
// name; with a level given it is the program itself.
std::shared_ptr<ILogServer> InitLogServer(const std::string& name, int32_t level);

// Each calls the same operation of the process-wide log server, and does
// nothing when there is none. Callers without a user pass "".
class TLogUtils {
public:
    TLogUtils() = delete;
    static void All(const std::string& userID, const std::string& action, const std::string& msg);
    static void Debug(const std::string& userID, const std::string& action, const std::string& msg);
    static void Info(const std::string& userID, const std::string& action, const std::string& msg);
    static void Warn(const std::string& userID, const std::string& action, const std::string& msg);
    static void Error(const std::string& userID, const std::string& action, const std::string& msg);
    static void Fatal(const std::string& userID, const std::string& action, const std::string& msg);
};
