// What the benchmarks share: a clock, a scratch folder, files of random bytes
// that start with a drawing's signature, the reference conversion server run
// as a program of its own, one worker run to its end, and the process's
// memory figures.
#pragma once

#include "foundation/threads/main_thread.h"
#include "transfer/workers/file_threads.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A new folder under $TMPDIR (or /tmp), removed by the destructor.
class TScratch {
public:
    explicit TScratch(const std::string& name) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("no scratch folder");
        FDir = tmpl;
    }
    ~TScratch() {
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    std::string Path(const std::string& name) const { return (FDir / name).string(); }

private:
    fs::path FDir;
};

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
inline long StatusKiB(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Starts the process's peak memory over from its current size.
inline void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// size bytes of xorshift noise that start with a drawing's signature, so
// that the reference server converts them; seed varies the content.
inline void WriteRandomFile(const std::string& name, int64_t size, uint64_t seed = 0x9E3779B97F4A7C15ull) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> chunk(1 << 17); // 1 MiB
    uint64_t x = seed | 1;
    for (int64_t done = 0; done < size;) {
        for (auto& v : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        if (done == 0) std::memcpy(chunk.data(), "AC1018", 6);
        const int64_t n = std::min<int64_t>(size - done, int64_t(chunk.size() * 8));
        out.write(reinterpret_cast<const char*>(chunk.data()), n);
        done += n;
    }
}

// The reference conversion server of the same build tree, as a process.
class TServerProcess {
public:
    // program empty: vexdraw-convd beside this benchmark's build tree.
    TServerProcess(std::string program, const std::string& root) {
        if (program.empty())
            program = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "peers/convd/vexdraw-convd").string();
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        FPid = fork();
        if (FPid == 0) {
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
        FPort = static_cast<uint16_t>(std::stoi(m[1]));
    }
    ~TServerProcess() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    pid_t Pid() const { return FPid; }
    uint16_t Port() const { return FPort; }
    long PeakKiB() const { return StatusKiB(std::to_string(FPid), "VmHWM"); }

private:
    pid_t FPid = -1;
    uint16_t FPort = 0;
};

// Waits until the server has converted an upload (written it through under
// its converted name).
inline void AwaitConversion(const std::string& converted) {
    for (int i = 0; i < 6000 && !fs::exists(converted); ++i) usleep(50000);
    if (!fs::exists(converted)) throw std::runtime_error("the server did not convert " + converted);
}

struct TRunResult {
    int32_t Code = 1;
    double Seconds = 0;
    long PeakKiB = 0;
};

// Runs one worker, started by start with its completion, to its end on
// this thread's loop; the peak is this process's during the run.
template <class Start>
TRunResult RunWorker(TPlainMainThread& ui, Start start) {
    TRunResult r;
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

inline TRunResult Upload(TPlainMainThread& ui, uint16_t port, const std::string& user, const std::string& source,
                         const std::string& hash) {
    return RunWorker(ui, [&](TFinishedProc done) {
        auto* t = new TSendFileThread(ui, "127.0.0.1", port, true);
        t->Send("", user, source, hash + ".dwg", hash, std::move(done), nullptr);
    });
}

inline TRunResult Download(TPlainMainThread& ui, uint16_t port, const std::string& user, const std::string& hash,
                           const std::string& target) {
    return RunWorker(ui, [&](TFinishedProc done) {
        auto* t = new TGetFileThread(ui, "127.0.0.1", port, true);
        t->Get("", user, "Finished\\" + hash + "_T3.dwg", target, std::move(done), nullptr);
    });
}

} // namespace bench
