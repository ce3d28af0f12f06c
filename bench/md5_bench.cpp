// FileMD5 against the system's md5sum on the same file, in one run.
// Usage: md5_bench [SIZE_MIB] [ROUNDS]. Both read the file from the page cache
// (it is read once before timing); the best round of each counts.
#include "transfer/md5.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times each round separately and keeps the shortest. With rounds 0 or less, the result stays
// 1e300.
template <typename F> double BestSeconds(int rounds, F&& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

std::string Md5sum(const std::string& file) {
    const std::string cmd = "md5sum '" + file + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[64] = {};
    // Reads only the first 32 characters, the hex digest that md5sum prints before the file name.
    // If the command yields nothing, the result is shorter, and the comparison below fails.
    const size_t n = std::fread(buf, 1, 32, p);
    pclose(p);
    return std::string(buf, n);
}

} // namespace

int main(int argc, char** argv) {
    // A size that atol cannot parse becomes 0, which makes an empty file.
    const long mib = argc > 1 ? std::atol(argv[1]) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // literal pointer.
    char dir[] = "/tmp/vexdraw-md5-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string file = std::string(dir) + "/data.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        uint32_t x = 2463534242u;
        for (long m = 0; m < mib; ++m) {
            for (auto& c : chunk) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // Each byte is the low byte of a 32-bit xorshift step; the nonzero seed keeps the
                // sequence from sticking at zero.
                c = static_cast<char>(x);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    const std::string ours = FileMD5(file); // also warms the page cache
    const std::string theirs = Md5sum(file);
    // The digests are checked once before any timing, so a wrong FileMD5 fails the run instead of
    // being measured.
    if (ours != theirs) {
        std::fprintf(stderr, "digests differ: %s vs %s\n", ours.c_str(), theirs.c_str());
        return 1;
    }
    const double tOurs = BestSeconds(rounds, [&] { FileMD5(file); });
    const double tTheirs = BestSeconds(rounds, [&] { Md5sum(file); });
    std::printf("file %ld MiB, best of %d\n", mib, rounds);
    // Speed is the requested size divided by the best round.
    std::printf("FileMD5 %8.3f s  %7.1f MiB/s\n", tOurs, double(mib) / tOurs);
    std::printf("md5sum  %8.3f s  %7.1f MiB/s\n", tTheirs, double(mib) / tTheirs);
    std::printf("ratio md5sum/FileMD5 time: %.2f (above 1: FileMD5 is faster)\n", tTheirs / tOurs);
    std::filesystem::remove_all(dir);
    return 0;
}
