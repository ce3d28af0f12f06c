// transfer_memory_bench: peak memory of one upload and one download of a
// large file over loopback, against the reference conversion server run as
// a program of its own. The workers hold one block at a time, so the peak
// must stay far below the file size. For scale, each transfer's time is
// compared with cp copying the same file.
//
//   transfer_memory_bench [SIZE_MIB] [SERVER_PROGRAM]
//
// SIZE_MIB defaults to 1024; SERVER_PROGRAM to the vexdraw-convd of the same
// build tree. Needs about three times SIZE_MIB of free disk in $TMPDIR.

#include "foundation/threads/main_thread.h"
#include "transfer/md5.h"
#include "transfer/workers/file_threads.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Starts the peak over from the current size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void WriteRandomFile(const std::string& name, int64_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> chunk(1 << 17); // 1 MiB
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int64_t done = 0; done < size;) {
        for (auto& v : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // A drawing's signature, so that the server converts it.
        if (done == 0) std::memcpy(chunk.data(), "AC1018", 6);
        const int64_t n = std::min<int64_t>(size - done, int64_t(chunk.size() * 8));
        out.write(reinterpret_cast<const char*>(chunk.data()), n);
        done += n;
    }
}

struct TServer {
    pid_t Pid = -1;
    uint16_t Port = 0;
};

// Runs the server and reads the port from its first line.
TServer StartServer(const std::string& program, const std::string& root) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    TServer server;
    server.Pid = fork();
    if (server.Pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), "--port", "0", "--root", root.c_str(), "--log-level", "4",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(:(\d+),)")))
        throw std::runtime_error("the server did not start: " + program);
    server.Port = static_cast<uint16_t>(std::stoi(m[1]));
    return server;
}

struct TResult {
    int32_t Code = 1;
    double Seconds = 0;
    long PeakKiB = 0;
};

// Runs one worker to its end on this thread's loop.
template <class Start>
TResult Run(TPlainMainThread& ui, Start start) {
    TResult r;
    bool done = false;
    ResetPeak();
    const auto t0 = Clock::now();
    start([&](TFileThread*, const std::string&, const std::string&, int32_t code) {
        r.Code = code;
        done = true;
    });
    ui.Run([&] { return done; });
    r.Seconds = Seconds(t0);
    r.PeakKiB = StatusKiB("self", "VmHWM");
    return r;
}

double CpSeconds(const std::string& from, const std::string& to) {
    const auto t0 = Clock::now();
    const std::string cmd = "cp '" + from + "' '" + to + "' && sync '" + to + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cp failed");
    return Seconds(t0);
}

} // namespace

int main(int argc, char** argv) {
    const int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const std::string program = argc > 2 ? argv[2]
                                         : (fs::canonical("/proc/self/exe").parent_path().parent_path() /
                                            "peers/convd/vexdraw-convd")
                                               .string();
    const int64_t size = sizeMiB << 20;
    const char* tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/transfer-bench-XXXXXX";
    if (!mkdtemp(dirTemplate.data())) return 1;
    const fs::path dir = dirTemplate;
    TServer server;
    int rc = 0;
    try {
        const std::string source = (dir / "source.dwg").string();
        const std::string target = (dir / "out" / "source_T3.dwg").string();
        WriteRandomFile(source, size);
        const std::string hash = FileMD5(source);
        server = StartServer(program, (dir / "server").string());
        const long baseKiB = StatusKiB("self", "VmRSS");

        TPlainMainThread ui;
        const TResult up = Run(ui, [&](TFinishedProc done) {
            auto* t = new TSendFileThread(ui, "127.0.0.1", server.Port, true);
            t->Send("", "bench", source, hash + ".dwg", hash, std::move(done), nullptr);
        });
        // The server's converter writes the drawing through under its converted name.
        const fs::path converted = dir / "server/bench/Finished" / (hash + "_T3.dwg");
        for (int i = 0; i < 6000 && !fs::exists(converted); ++i) usleep(50000);
        if (!fs::exists(converted)) throw std::runtime_error("the server did not convert the upload");
        const TResult down = Run(ui, [&](TFinishedProc done) {
            auto* t = new TGetFileThread(ui, "127.0.0.1", server.Port, true);
            t->Get("", "bench", "Finished\\" + hash + "_T3.dwg", target, std::move(done), nullptr);
        });
        const long serverPeakKiB = StatusKiB(std::to_string(server.Pid), "VmHWM");
        const bool same = FileMD5(target) == hash;

        const double cp = CpSeconds(source, (dir / "copy.dwg").string());
        const double mib = static_cast<double>(sizeMiB);
        std::printf("file %lld MiB; client resident before the transfers %.1f MiB\n", static_cast<long long>(sizeMiB),
                    baseKiB / 1024.0);
        std::printf("upload:   result %d, %.2f s (%.0f MiB/s), client peak %.1f MiB (%.3f of the file)\n", up.Code,
                    up.Seconds, mib / up.Seconds, up.PeakKiB / 1024.0, up.PeakKiB / 1024.0 / mib);
        std::printf("download: result %d, %.2f s (%.0f MiB/s), client peak %.1f MiB (%.3f of the file), %s\n",
                    down.Code, down.Seconds, mib / down.Seconds, down.PeakKiB / 1024.0, down.PeakKiB / 1024.0 / mib,
                    same ? "MD5 matches" : "MD5 DIFFERS");
        std::printf("server peak %.1f MiB; cp of the file %.2f s: upload/cp %.2f, download/cp %.2f\n",
                    serverPeakKiB / 1024.0, cp, up.Seconds / cp, down.Seconds / cp);
        rc = up.Code == 0 && down.Code == 0 && same ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "transfer_memory_bench: " << e.what() << "\n";
        rc = 1;
    }
    if (server.Pid > 0) {
        kill(server.Pid, SIGTERM);
        waitpid(server.Pid, nullptr, 0);
    }
    fs::remove_all(dir);
    return rc;
}
