// vexdraw-convd: the reference conversion server of the block-file protocol.

#include "foundation/logging/log_utils.h"
#include "peers/convd/convd_server.h"
#include "peers/peer_main.h"

#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

const char* const Usage = R"(Usage: vexdraw-convd [options]

Reference conversion server of the block-file protocol. It keeps each user's
files under a root folder, and converts every uploaded drawing into
"Finished\<MD5 text>_T3.dwg" for that user.

Options:
  --listen ADDR         address to listen on (default 127.0.0.1)
  --port N              TCP port (default 8091; 0 picks a free one)
  --root DIR            folder of the users' files (default
                        $XDG_DATA_HOME/vexdraw-convd, else
                        ~/.local/share/vexdraw-convd)
  --converter PROGRAM   converts a drawing: run as PROGRAM INPUT OUTPUT, exit
                        code 0 for success. Without it the built-in converter
                        is used: it only checks that the file is a drawing
                        (it starts with "AC10") and writes it through
                        unchanged; it does not produce the T3 format.
  --convert-delay MS    wait this long before each conversion (default 0)
  --idle-timeout SEC    close handles and connections idle this long
                        (default 300)
  --log FILE            write a log; FILE is the base name, one file per day
                        (FILE "convd.log" gives "convd2025-1-5.log")
  --log-level N         0 all, 1 debug, 2 info (default), 3 warn, 4 error
  --help                show this text

It prints one line when it accepts connections and stops on SIGTERM or SIGINT.
)";

// Empty environment values count as unset; with neither variable the folder is relative to the
// working directory.
std::string DefaultRoot() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return std::string(d) + "/vexdraw-convd";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/vexdraw-convd";
    return "vexdraw-convd-files";
}

int Fail(const std::string& message) { return FailUsage("vexdraw-convd", message); }

} // namespace

int main(int argc, char** argv) {
    TConvdOptions options;
    // Set before parsing so that --root overrides it.
    options.Root = DefaultRoot();
    std::string logFile;
    long long logLevel = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i onto the value it returns, so the loop's ++i moves to the next option; at the
        // last argument it returns nullptr and leaves i alone.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            return 0;
        } else if (arg == "--listen") {
            const char* v = value();
            if (!v) return Fail("--listen needs an address");
            options.Listen = v;
        } else if (arg == "--port") {
            const char* v = value();
            if (!v || !ParseNumber(v, 0, 65535, n)) return Fail("--port needs a number from 0 to 65535");
            // Port 0 is stored as given; the line printed below shows the port actually in use,
            // read back from the server.
            options.Port = static_cast<uint16_t>(n);
        } else if (arg == "--root") {
            const char* v = value();
            if (!v || !*v) return Fail("--root needs a folder");
            options.Root = v;
        } else if (arg == "--converter") {
            const char* v = value();
            if (!v || !*v) return Fail("--converter needs a program");
            options.Converter = v;
        } else if (arg == "--convert-delay") {
            const char* v = value();
            if (!v || !ParseNumber(v, 0, 86400000, n)) return Fail("--convert-delay needs milliseconds");
            // The upper bound, 86400000 ms, is 24 hours.
            options.ConvertDelay = std::chrono::milliseconds(n);
        } else if (arg == "--idle-timeout") {
            const char* v = value();
            if (!v || !ParseNumber(v, 1, 86400, n)) return Fail("--idle-timeout needs seconds from 1 to 86400");
            options.IdleSeconds = static_cast<uint32_t>(n);
        } else if (arg == "--log") {
            const char* v = value();
            if (!v || !*v) return Fail("--log needs a file name");
            logFile = v;
        } else if (arg == "--log-level") {
            const char* v = value();
            if (!v || !ParseNumber(v, 0, 5, n)) return Fail("--log-level needs a level from 0 to 5");
            logLevel = n;
        } else {
            // Anything not matched, including a bare value, ends the program through Fail.
            return Fail("unknown option " + arg);
        }
    }

    // Every thread started from here on inherits the blocked stop signals.
    const sigset_t stopSignals = BlockStopSignals();

    // The log folder is created when the name has one; an error creating it is ignored, and the
    // level is passed on as parsed.
    if (!logFile.empty()) {
        std::error_code ec;
        const auto folder = std::filesystem::path(logFile).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        SetLogServer(std::make_shared<TFileLogServer>(logFile, static_cast<int32_t>(logLevel)));
    }
    std::unique_ptr<TConvdServer> server;
    // The constructor throws when it cannot listen, for example when the port is taken; that ends
    // the program with exit code 1.
    try {
        server = std::make_unique<TConvdServer>(options);
    } catch (const std::exception& e) {
        std::cerr << "vexdraw-convd: " << e.what() << "\n";
        return 1;
    }
    // std::endl flushes, so a process reading the output sees the line as soon as connections are
    // accepted.
    std::cout << "vexdraw-convd listening on " << options.Listen << ":" << server->Port() << ", files in "
              << options.Root << std::endl;
    TLogUtils::Info("", "Start", options.Listen + ":" + std::to_string(server->Port()));

    // The main thread waits here for SIGTERM or SIGINT; the blocked mask keeps those signals away
    // from the other threads.
    const int sig = WaitForStopSignal(stopSignals);
    // Stopped before the last log line and before the log server is removed; the destructor at
    // return calls Stop again.
    server->Stop();
    TLogUtils::Info("", "Stop", strsignal(sig));
    SetLogServer(nullptr);
    return 0;
}
