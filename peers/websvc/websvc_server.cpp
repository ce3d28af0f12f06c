/*
 * Runs the reference web services on one httplib server that this object owns. The constructor
 * registers the error page, the help page, the service manager and the upgrade manager. It then
 * binds the port and starts the listen loop on FThread. Each route calls the observer before
 * answering. Service answers go through SendXml, which sends UTF-8 or code page 936 text depending
 * on the options. Construction returns only once the loop is running, so Stop and the destructor
 * can always stop the server and join its thread.
 */
#include "peers/websvc/websvc_server.h"

#include "peers/websvc/help_page.h"
#include "peers/websvc/ip_places.h"
#include "peers/websvc/upgrade_manager.h"
#include "peers/websvc/web_answers.h"
#include "platform/codepage.h"
#include "platform/errors.h"

#include <httplib.h>

#include <chrono>

namespace {

// A page for requests outside the services, as a web server would answer them.
std::string ErrorPage(int status) {
    const std::string code = std::to_string(status);
    // 405 gives "405 Method Not Allowed"; any status other than 404 or 405 shows "Error".
    const char* reason = status == 404 ? "Not Found" : status == 405 ? "Method Not Allowed" : "Error";
    const std::string title = code + " " + reason;
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

} // namespace

TWebSvcServer::TWebSvcServer(const TWebSvcOptions& options, TRequestObserver observer)
    : FOptions(options), FObserver(std::move(observer)), FServer(std::make_unique<httplib::Server>()) {
    httplib::Server& server = *FServer;
    // Error records of the services keep their body; everything else gets a page.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            // Error records from SendXml already have a body and keep it. Unrouted requests arrive
            // here with an empty body and get the page.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(ErrorPage(res.status), "text/html; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
    // The help page is reported to the observer like the services.
    server.Get(kT3HelpPath, [this](const httplib::Request& req, httplib::Response& res) {
        if (FObserver) FObserver(req);
        res.set_content(T3HintInfoPage(), "text/html; charset=utf-8");
    });
    AddServiceManager();
    // The sender lambda captures this, so it is valid for the server object's lifetime, which owns
    // the httplib server.
    AddUpgradeManager(server, std::make_shared<TUpgradeStore>(FOptions.UpgradeRoot), FObserver,
                      [this](httplib::Response& res, int status, const std::string& xml) { SendXml(res, status, xml); });

    // Port 0 asks bind_to_any_port for a free port and uses the port it returns; a failed
    // fixed-port bind is mapped to -1 like httplib's own failure value.
    int port = FOptions.Port;
    if (port == 0)
        port = server.bind_to_any_port(FOptions.Listen);
    else if (!server.bind_to_port(FOptions.Listen, port))
        port = -1;
    if (port <= 0)
        throw Exception("cannot listen on " + FOptions.Listen + ":" + std::to_string(FOptions.Port));
    FPort = static_cast<uint16_t>(port);

    // The loop reuses the socket bound above.
    FThread = std::thread([&server] { server.listen_after_bind(); });
    // The socket already queues connections; Stop needs the loop to be running.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TWebSvcServer::~TWebSvcServer() {
    Stop();
}

void TWebSvcServer::Stop() {
    // After the first Stop the thread is no longer joinable, so a second Stop or the destructor
    // does nothing.
    if (!FThread.joinable()) return;
    // stop must come first: join waits for listen_after_bind, which returns only once the server
    // stops.
    FServer->stop();
    FThread.join();
}

void TWebSvcServer::SendXml(httplib::Response& res, int status, const std::string& xml) const {
    res.status = status;
    if (!FOptions.AnsiAnswers) {
        res.set_content(xml, "text/xml; charset=utf-8");
        return;
    }
    std::string text = xml;
    const std::string utf8Decl = "encoding=\"utf-8\"";
    // Only the first encoding="utf-8" is replaced, which is the one Document writes in the
    // declaration; characters that code page 936 lacks become "?".
    if (const size_t at = text.find(utf8Decl); at != std::string::npos) text.replace(at, utf8Decl.size(), "encoding=\"gb2312\"");
    res.set_content(Utf8ToAnsi(text), "text/xml; charset=gb2312");
}

void TWebSvcServer::AddServiceManager() {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        if (FObserver) FObserver(req);
        const std::string command = req.matches[1];
        if (command == "GetVersion") {
            SendXml(res, 200, StringAnswer(kWebSvcVersion));
        } else if (command == "GetHost") {
            // Every client gets the one conversion server this service knows.
            if (FOptions.ConvHost.empty())
                SendXml(res, 503, ErrorAnswer("503", "没有可用的转换服务器"));
            else
                SendXml(res, 200, StringAnswer(FOptions.ConvHost));
        } else if (command == "IPToAds" || command == "IPToAdsEx") {
            const std::string ip = req.get_param_value("ip");
            // A null result from LocateIp means the text is not usable as an address, which is
            // answered with 400.
            const std::unique_ptr<TIpLocation> place = LocateIp(ip);
            if (!place)
                SendXml(res, 400, ErrorAnswer("400", "不是有效的 IP 地址：" + ip));
            else
                SendXml(res, 200, command == "IPToAds" ? StringAnswer(PlaceText(*place)) : PacketAnswer(*place));
        } else {
            SendXml(res, 404, ErrorAnswer("404", "没有这个命令：" + command));
        }
    };
    const std::string pattern = CommandPattern(kSvrManPath);
    FServer->Get(pattern, handler);
    FServer->Post(pattern, handler);
}
