// vexdraw-websvc: the reference web services (service manager, upgrade
// manager and the hint panel's help page) on one HTTP port.

#include "peers/peer_main.h"
#include "peers/websvc/websvc_server.h"

#include <cstring>
#include <iostream>

namespace {

const char* const Usage = R"(Usage: vexdraw-websvc [options]

Reference web services of the client, on one HTTP port:
  /Gen/Service/SvrMan.assx/<command>   service manager: GetHost, IPToAds,
                                       IPToAdsEx, GetVersion
  /OnLineUpgrade/Service/UpgradeManageSvr.assx/<command>
                                       upgrade manager: the upgrade lists,
                                       file sizes, digests and pieces
  /CorvalenWeb/T3Help/T3HintInfo.Html  the hint panel's help page

Options:
  --listen ADDR       address to listen on (default 127.0.0.1)
  --port N            TCP port (default 8080; 0 picks a free one)
  --conv-host HOST    conversion server that GetHost answers (default
                      127.0.0.1); "" makes GetHost answer an error record
  --encoding NAME     character set of the answers: utf-8 (default) or gbk
                      (for clients of release 1.0.0.11)
  --upgrade-root DIR  folder of the upgrade manager's files; its
                      manifest.txt names each file, one a line:
                        class|version|file name|path below DIR[|MD5]
                      (without it the upgrade manager offers nothing)
  --help              show this text

IPToAds and IPToAdsEx only tell this machine, local networks and the Internet
apart; there is no geographic database behind them.

It prints one line when it accepts connections and stops on SIGTERM or SIGINT.
)";

int Fail(const std::string& message) { return FailUsage("vexdraw-websvc", message); }

} // namespace

int main(int argc, char** argv) {
    TWebSvcOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i, so the loop does not read it again as an
        // option. It gives null at the end of the list, and each option reports that as its own
        // failure.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--listen") {
            const char* v = value();
            // An empty address is refused, unlike --conv-host below.
            if (!v || !*v) return Fail("--listen needs an address");
            options.Listen = v;
        } else if (arg == "--port") {
            const char* v = value();
            long long port = 0;
            // ParseNumber refuses trailing text, overflow and values out of range. 0 is allowed
            // and asks for a free port.
            if (!v || !ParseNumber(v, 0, 65535, port)) return Fail("--port needs a number from 0 to 65535");
            options.Port = static_cast<uint16_t>(port);
        } else if (arg == "--conv-host") {
            const char* v = value();
            // An empty host is accepted, which per the usage text makes GetHost answer an error
            // record.
            if (!v) return Fail("--conv-host needs a host");
            options.ConvHost = v;
        } else if (arg == "--upgrade-root") {
            const char* v = value();
            if (!v || !*v) return Fail("--upgrade-root needs a folder");
            options.UpgradeRoot = v;
        } else if (arg == "--encoding") {
            const char* v = value();
            const std::string name = v ? v : "";
            // A missing value becomes an empty name and falls through to the failure.
            if (name == "utf-8")
                options.AnsiAnswers = false;
            else if (name == "gbk")
                options.AnsiAnswers = true;
            else
                return Fail("--encoding is utf-8 or gbk");
        } else {
            // Any other argument, positional ones included, ends the program with the usage exit
            // code 2.
            return Fail("unknown option " + arg);
        }
    }

    // The server's threads inherit the blocked stop signals.
    const sigset_t stopSignals = BlockStopSignals();

    std::unique_ptr<TWebSvcServer> server;
    try {
        // Any exception while starting the server ends the program with code 1, apart from the
        // command-line code 2.
        server = std::make_unique<TWebSvcServer>(options);
    } catch (const std::exception& e) {
        std::cerr << "vexdraw-websvc: " << e.what() << "\n";
        return 1;
    }
    // The port is taken from the server, so with --port 0 the line shows the port the server
    // reports, not 0.
    std::cout << "vexdraw-websvc listening on " << options.Listen << ":" << server->Port() << std::endl;

    // The stop signals are blocked in every thread, so only this sigwait receives them.
    WaitForStopSignal(stopSignals);
    // The server is stopped here, before it is destroyed on return.
    server->Stop();
    return 0;
}
