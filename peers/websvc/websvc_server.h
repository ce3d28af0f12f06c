// The reference web services as one HTTP server: the service manager under
// "/Gen/Service/SvrMan.assx/<command>", the upgrade manager under
// "/OnLineUpgrade/Service/UpgradeManageSvr.assx/<command>" and the hint
// panel's help page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

inline constexpr const char* kSvrManPath = "/Gen/Service/SvrMan.assx";
inline constexpr const char* kT3HelpPath = "/CorvalenWeb/T3Help/T3HintInfo.Html";
// What GetVersion answers.
inline constexpr const char* kWebSvcVersion = "1.0.0.1";

struct TWebSvcOptions {
    std::string Listen = "127.0.0.1";
    uint16_t Port = 8080;               // 0: a free port
    std::string ConvHost = "127.0.0.1"; // what GetHost answers; empty: an error record
    bool AnsiAnswers = false;           // answer in code page 936 ("gb2312"), as 1.0.0.11 clients read
    std::string UpgradeRoot;            // the upgrade manager's files and manifest; empty: nothing offered
};

class TWebSvcServer {
public:
    // Sees every request to a service or the help page, body and form
    // parameters read, before it is answered; runs on one of the server's
    // threads, several at once.
    using TRequestObserver = std::function<void(const httplib::Request&)>;

    // Listens at once; Exception when the address cannot be bound.
    explicit TWebSvcServer(const TWebSvcOptions& options, TRequestObserver observer = {});
    ~TWebSvcServer(); // Stop

    uint16_t Port() const { return FPort; }
    // Stops accepting and waits for the requests in progress.
    void Stop();

private:
    void AddServiceManager();
    // The XML text in the answer's character set, with its content type.
    void SendXml(httplib::Response& res, int status, const std::string& xml) const;

    TWebSvcOptions FOptions;
    TRequestObserver FObserver;
    std::unique_ptr<httplib::Server> FServer;
    uint16_t FPort = 0;
    std::thread FThread;
};
