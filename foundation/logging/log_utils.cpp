/*
 * Keeps the process-wide log server behind a mutex, builds it from a name and level, and routes
 * the static TLogUtils calls to it. InitLogServer turns a negative level into a registry value
 * through RegistryLogLevel, creates a file log server and publishes it with SetLogServer. Each
 * TLogUtils call takes its own shared_ptr copy through GetLogServer, so a server replaced or
 * released meanwhile stays alive until that call returns.
 */
#include "foundation/logging/log_utils.h"

#include "platform/file_name.h"
#include "platform/program_file.h"
#include "platform/registry.h"

#include <mutex>

namespace {

std::mutex gServerLock;
std::shared_ptr<ILogServer> gServer; // guarded by gServerLock

int32_t RegistryLogLevel(const std::string& name) {
    // The key uses only the file stem, so a full path with an extension becomes the bare name. An
    // empty name falls back to the running program's file.
    const std::string key = "Software\\Corvalen\\" + FileStemOf(name.empty() ? ProgramFileName() : name) + "\\System";
    const auto v = TRegistryHive().ReadValue(key, "LogLevel");
    // A missing value, or a value of any other type, yields llWarn rather than making
    // InitLogServer fail.
    if (!v || v->DataType != TRegDataType::rdInteger) return llWarn;
    return static_cast<int32_t>(v->Integer);
}

} // namespace

std::shared_ptr<ILogServer> GetLogServer() {
    std::lock_guard<std::mutex> hold(gServerLock);
    // The copy is taken under the lock, so callers use the server without holding gServerLock
    // while a concurrent SetLogServer only swaps the pointer.
    return gServer;
}

void SetLogServer(std::shared_ptr<ILogServer> server) {
    std::lock_guard<std::mutex> hold(gServerLock);
    gServer = std::move(server);
}

std::shared_ptr<ILogServer> InitLogServer(const std::string& name, int32_t level) {
    std::string model;
    // Only the registry path keeps name as the model; with an explicit level, model stays empty
    // and CreateByModel receives "".
    if (level < 0) {
        level = RegistryLogLevel(name);
        model = name;
    }
    std::shared_ptr<ILogServer> server = TFileLogServer::CreateByModel(model, level);
    SetLogServer(server);
    return server;
}

void TLogUtils::All(const std::string& userID, const std::string& action, const std::string& msg) {
    if (auto s = GetLogServer()) s->All(userID, action, msg);
}
void TLogUtils::Debug(const std::string& userID, const std::string& action, const std::string& msg) {
    if (auto s = GetLogServer()) s->Debug(userID, action, msg);
}
void TLogUtils::Info(const std::string& userID, const std::string& action, const std::string& msg) {
    if (auto s = GetLogServer()) s->Info(userID, action, msg);
}
void TLogUtils::Warn(const std::string& userID, const std::string& action, const std::string& msg) {
    if (auto s = GetLogServer()) s->Warn(userID, action, msg);
}
void TLogUtils::Error(const std::string& userID, const std::string& action, const std::string& msg) {
    if (auto s = GetLogServer()) s->Error(userID, action, msg);
}
void TLogUtils::Fatal(const std::string& userID, const std::string& action, const std::string& msg) {
    if (auto s = GetLogServer()) s->Fatal(userID, action, msg);
}
