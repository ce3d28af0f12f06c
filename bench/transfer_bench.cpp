// transfer_bench: speed of the upload and download workers against the
// reference conversion server on loopback, in one run, as fractions of
//  - a raw TCP copy of the same bytes by socat (file to socket to file), and
//  - a stop-and-wait exchange of 128 KiB blocks written here (one block out,
//    a short answer back, file to file), the most a protocol that waits for
//    each block's answer can reach on this machine;
// then the same upload and download through a proxy, written here, that
// delays every byte by 10 ms each way (20 ms round trip), in MB/s.
//
//   transfer_bench [SIZE_MIB [DELAYED_SIZE_MIB [SERVER_PROGRAM]]]
//
// SIZE_MIB defaults to 256, DELAYED_SIZE_MIB to SIZE_MIB. Needs socat and
// about four times SIZE_MIB of free disk in $TMPDIR.
#include "bench/bench_support.h"
#include "tests/support/loopback.h"
#include "transfer/md5.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace bench;

namespace {

constexpr size_t kBlock = 131072;

// A listener on an ephemeral loopback port, which port receives.
int Listen(uint16_t& port) {
    const int fd = loopback::Listen(port);
    if (fd < 0) throw std::runtime_error("cannot listen on loopback");
    return fd;
}

int Connect(uint16_t port) {
    const int fd = loopback::Connect(port);
    if (fd < 0) throw std::runtime_error("cannot connect");
    return fd;
}

bool RecvAll(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool Succeeded(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// socat copies the file through a loopback connection into another file;
// the time runs until the receiving socat has written the last byte.
double RawCopySeconds(const std::string& from, const std::string& to) {
    uint16_t port = 0;
    close(Listen(port)); // a free port for socat's listener
    const std::string p = std::to_string(port);
    const auto t0 = Clock::now();
    const pid_t receiver = Spawn({"socat", "-u", "-b", "131072", "TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr", "CREATE:" + to});
    const pid_t sender = Spawn({"socat", "-u", "-b", "131072", "OPEN:" + from, "TCP:127.0.0.1:" + p + ",retry=100,interval=0.01"});
    const bool ok = Succeeded(sender) & Succeeded(receiver);
    const double s = Seconds(t0);
    if (!ok) throw std::runtime_error("socat failed (is it installed?)");
    return s;
}

// A TCP proxy on loopback that hands every byte on delayMs after it arrived,
// in each direction: a round trip of twice that.
class TDelayProxy {
public:
    TDelayProxy(uint16_t upstream, int delayMs) : FUpstream(upstream), FDelay(delayMs) {
        FListener = Listen(FPort);
        if (pipe(FWake) != 0) throw std::runtime_error("pipe failed");
        FAccept = std::thread([this] { AcceptLoop(); });
    }
    ~TDelayProxy() {
        (void)!write(FWake[1], "x", 1);
        FAccept.join();
        for (auto& c : FConns) {
            shutdown(c.Down, SHUT_RDWR);
            shutdown(c.Up, SHUT_RDWR);
        }
        for (auto& c : FConns)
            for (auto& t : c.Threads) t.join();
        for (auto& c : FConns) {
            close(c.Down);
            close(c.Up);
        }
        close(FListener);
        close(FWake[0]);
        close(FWake[1]);
    }
    uint16_t Port() const { return FPort; }

private:
    struct TChunk {
        Clock::time_point Due;
        std::string Bytes;
    };
    struct TPipe {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<TChunk> Queue;
        bool Ended = false;
    };
    struct TConn {
        int Down = -1, Up = -1;
        std::list<TPipe> Pipes;
        std::vector<std::thread> Threads;
    };

    void AcceptLoop() {
        for (;;) {
            pollfd fds[2] = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents) return;
            const int down = accept(FListener, nullptr, nullptr);
            if (down < 0) continue;
            TConn& c = FConns.emplace_back();
            c.Down = down;
            c.Up = Connect(FUpstream);
            Pump(c, c.Down, c.Up);
            Pump(c, c.Up, c.Down);
        }
    }
    // One direction: a reader that stamps what arrives, a writer that hands it on when due.
    void Pump(TConn& c, int from, int to) {
        TPipe& p = c.Pipes.emplace_back();
        c.Threads.emplace_back([this, &p, from] {
            char buf[65536];
            for (;;) {
                const ssize_t n = recv(from, buf, sizeof buf, 0);
                std::lock_guard<std::mutex> lock(p.Lock);
                if (n <= 0) {
                    p.Ended = true;
                    p.Changed.notify_all();
                    return;
                }
                p.Queue.push_back({Clock::now() + std::chrono::milliseconds(FDelay), std::string(buf, size_t(n))});
                p.Changed.notify_all();
            }
        });
        c.Threads.emplace_back([&p, to] {
            for (;;) {
                TChunk chunk;
                {
                    std::unique_lock<std::mutex> lock(p.Lock);
                    p.Changed.wait(lock, [&] { return !p.Queue.empty() || p.Ended; });
                    if (p.Queue.empty()) {
                        shutdown(to, SHUT_WR);
                        return;
                    }
                    chunk = std::move(p.Queue.front());
                    p.Queue.pop_front();
                }
                std::this_thread::sleep_until(chunk.Due);
                if (!loopback::SendAll(to, chunk.Bytes)) return;
            }
        });
    }

    uint16_t FUpstream;
    int FDelay;
    uint16_t FPort = 0;
    int FListener = -1;
    int FWake[2] = {-1, -1};
    std::thread FAccept;
    std::list<TConn> FConns; // touched by the accept thread until the destructor joins it
};

// Stop-and-wait on plain sockets: an upload sends each 128 KiB block and
// waits for a one-byte answer; a download asks for each block and waits for
// it. The receiving side writes the blocks at their offsets into to (when
// given). With delayMs the exchange runs through a TDelayProxy.
double StopAndWaitSeconds(const std::string& from, const std::string& to, bool upload, int delayMs = 0) {
    const int64_t size = static_cast<int64_t>(fs::file_size(from));
    const int64_t blocks = (size + int64_t(kBlock) - 1) / int64_t(kBlock);
    auto blockBytes = [&](int64_t b) {
        return static_cast<size_t>(std::min<int64_t>(int64_t(kBlock), size - b * int64_t(kBlock)));
    };
    auto writeAt = [](int file, const char* p, size_t n, int64_t at) {
        return file < 0 || pwrite(file, p, n, at) == ssize_t(n);
    };
    uint16_t port = 0;
    const int lfd = Listen(port);
    std::unique_ptr<TDelayProxy> proxy;
    if (delayMs > 0) proxy = std::make_unique<TDelayProxy>(port, delayMs);
    std::thread server([&] {
        const int fd = accept(lfd, nullptr, nullptr);
        const int file = upload ? (to.empty() ? -1 : open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644))
                                : open(from.c_str(), O_RDONLY);
        std::vector<char> buf(kBlock);
        bool ok = true;
        for (int64_t b = 0; b < blocks && ok; ++b) {
            const size_t n = blockBytes(b);
            const int64_t at = b * int64_t(kBlock);
            char ask = 0;
            ok = upload ? RecvAll(fd, buf.data(), n) && writeAt(file, buf.data(), n, at) && loopback::SendAll(fd, "1")
                        : RecvAll(fd, &ask, 1) && pread(file, buf.data(), n, at) == ssize_t(n) &&
                              loopback::SendAll(fd, {buf.data(), n});
        }
        if (file >= 0) close(file);
        close(fd);
    });
    const auto t0 = Clock::now();
    const int fd = Connect(proxy ? proxy->Port() : port);
    const int file = upload ? open(from.c_str(), O_RDONLY)
                            : (to.empty() ? -1 : open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    std::vector<char> buf(kBlock);
    bool ok = true;
    for (int64_t b = 0; b < blocks && ok; ++b) {
        const size_t n = blockBytes(b);
        const int64_t at = b * int64_t(kBlock);
        char answer = 0;
        ok = upload ? pread(file, buf.data(), n, at) == ssize_t(n) && loopback::SendAll(fd, {buf.data(), n}) &&
                          RecvAll(fd, &answer, 1)
                    : loopback::SendAll(fd, "G") && RecvAll(fd, buf.data(), n) && writeAt(file, buf.data(), n, at);
    }
    const double s = Seconds(t0);
    if (file >= 0) close(file);
    close(fd);
    server.join();
    proxy.reset();
    close(lfd);
    if (!ok) throw std::runtime_error("stop-and-wait exchange failed");
    return s;
}

double MBps(int64_t bytes, double seconds) {
    return double(bytes) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 256;
    const int64_t delayedMiB = argc > 2 ? std::atoll(argv[2]) : sizeMiB;
    const std::string program = argc > 3 ? argv[3] : "";
    try {
        TScratch dir("transfer-bench");
        const int64_t size = sizeMiB << 20;
        const std::string source = dir.Path("source.dwg");
        WriteRandomFile(source, size);
        const std::string hash = FileMD5(source); // also brings the file into the page cache

        const double raw = RawCopySeconds(source, dir.Path("raw.dwg"));
        fs::remove(dir.Path("raw.dwg"));
        const double swUp = StopAndWaitSeconds(source, dir.Path("sw.dwg"), true);
        // What a transfer that ends checked and on disk adds to the exchange:
        // the receiver hashes the file and flushes it (and a download's sender
        // hashes its file when it is opened).
        auto t0 = Clock::now();
        FileMD5(dir.Path("sw.dwg"));
        const double md5 = Seconds(t0);
        t0 = Clock::now();
        {
            const int fd = open(dir.Path("sw.dwg").c_str(), O_WRONLY);
            fsync(fd);
            close(fd);
        }
        const double flush = Seconds(t0);
        fs::remove(dir.Path("sw.dwg"));
        const double swDown = StopAndWaitSeconds(source, dir.Path("sw.dwg"), false);
        fs::remove(dir.Path("sw.dwg"));
        const double checkedUp = swUp + md5 + flush;
        const double checkedDown = swDown + 2 * md5 + flush;

        TServerProcess server(program, dir.Path("server"));
        TPlainMainThread ui;
        const TRunResult up = Upload(ui, server.Port(), "bench", source, hash);
        AwaitConversion(dir.Path("server/bench/Finished/" + hash + "_T3.dwg"));
        const std::string target = dir.Path("out_T3.dwg");
        const TRunResult down = Download(ui, server.Port(), "bench", hash, target);
        const bool same = FileMD5(target) == hash;
        fs::remove(target);

        std::printf("file %lld MiB over loopback; seconds, MB/s, and the worker's time as a fraction\n",
                    static_cast<long long>(sizeMiB));
        auto line = [&](const char* what, double t) { std::printf("  %-44s %7.2f s %8.1f MB/s\n", what, t, MBps(size, t)); };
        line("raw copy (socat, file to file)", raw);
        line("stop-and-wait 128 KiB, upload", swUp);
        line("stop-and-wait 128 KiB, download", swDown);
        std::printf("  MD5 of the file %.2f s, flushing it %.2f s\n", md5, flush);
        line("stop-and-wait upload + check + flush", checkedUp);
        line("stop-and-wait download + 2 checks + flush", checkedDown);
        line(up.Code == 0 ? "worker upload" : "worker upload FAILED", up.Seconds);
        line(down.Code == 0 && same ? "worker download" : "worker download FAILED", down.Seconds);
        std::printf("  upload:   %.2f of raw, %.2f of stop-and-wait, %.2f of stop-and-wait with check and flush\n",
                    raw / up.Seconds, swUp / up.Seconds, checkedUp / up.Seconds);
        std::printf("  download: %.2f of raw, %.2f of stop-and-wait, %.2f of stop-and-wait with checks and flush\n",
                    raw / down.Seconds, swDown / down.Seconds, checkedDown / down.Seconds);

        // Through the delaying proxy: another file, so that nothing is found on the server.
        const int64_t dsize = delayedMiB << 20;
        const std::string dsource = dir.Path("delayed.dwg");
        WriteRandomFile(dsource, dsize, 0x51ED270B27E1ull);
        const std::string dhash = FileMD5(dsource);
        TDelayProxy proxy(server.Port(), 10);
        const TRunResult dup = Upload(ui, proxy.Port(), "bench", dsource, dhash);
        AwaitConversion(dir.Path("server/bench/Finished/" + dhash + "_T3.dwg"));
        const TRunResult ddown = Download(ui, proxy.Port(), "bench", dhash, dir.Path("delayed_T3.dwg"));
        const bool dsame = FileMD5(dir.Path("delayed_T3.dwg")) == dhash;
        const double dswUp = StopAndWaitSeconds(dsource, "", true, 10);
        const double dswDown = StopAndWaitSeconds(dsource, "", false, 10);
        std::printf("through a proxy with a 20 ms round trip, %lld MiB\n", static_cast<long long>(delayedMiB));
        std::printf("  worker upload   %7.2f s %6.2f MB/s (stop-and-wait %.2f MB/s)%s\n", dup.Seconds,
                    MBps(dsize, dup.Seconds), MBps(dsize, dswUp), dup.Code == 0 ? "" : " FAILED");
        std::printf("  worker download %7.2f s %6.2f MB/s (stop-and-wait %.2f MB/s)%s\n", ddown.Seconds,
                    MBps(dsize, ddown.Seconds), MBps(dsize, dswDown), ddown.Code == 0 && dsame ? "" : " FAILED");
        return up.Code == 0 && down.Code == 0 && same && dup.Code == 0 && ddown.Code == 0 && dsame ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "transfer_bench: " << e.what() << "\n";
        return 1;
    }
}
