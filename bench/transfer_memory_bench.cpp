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

#include "bench/bench_support.h"
#include "transfer/md5.h"

#include <cstdio>
#include <iostream>

using namespace bench;

namespace {

double CpSeconds(const std::string& from, const std::string& to) {
    const auto t0 = Clock::now();
    const std::string cmd = "cp '" + from + "' '" + to + "' && sync '" + to + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cp failed");
    return Seconds(t0);
}

} // namespace

int main(int argc, char** argv) {
    const int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const std::string program = argc > 2 ? argv[2] : "";
    const int64_t size = sizeMiB << 20;
    int rc = 0;
    try {
        TScratch dir("transfer-bench");
        const std::string source = dir.Path("source.dwg");
        const std::string target = dir.Path("out/source_T3.dwg");
        WriteRandomFile(source, size);
        const std::string hash = FileMD5(source);
        TServerProcess server(program, dir.Path("server"));
        const long baseKiB = StatusKiB("self", "VmRSS");

        TPlainMainThread ui;
        const TRunResult up = Upload(ui, server.Port(), "bench", source, hash);
        // The server's converter writes the drawing through under its converted name.
        AwaitConversion(dir.Path("server/bench/Finished/" + hash + "_T3.dwg"));
        const TRunResult down = Download(ui, server.Port(), "bench", hash, target);
        const long serverPeakKiB = server.PeakKiB();
        const bool same = FileMD5(target) == hash;

        const double cp = CpSeconds(source, dir.Path("copy.dwg"));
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
    return rc;
}
