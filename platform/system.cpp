/*
 * Provides a monotonic millisecond tick and the process-wide release switch, an atomic read and
 * written with relaxed order, from which the program's version is built.
 */
#include "platform/system.h"

#include <atomic>
#include <time.h>

uint32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    // The 64-bit count is cut to its low 32 bits, so 4294967301 ms gives 5.
    return static_cast<uint32_t>(ms);
}

namespace {
std::atomic<TRelease> gRelease{TRelease::R13};
}

TRelease Release() {
    return gRelease.load(std::memory_order_relaxed);
}

void SetRelease(TRelease r) {
    gRelease.store(r, std::memory_order_relaxed);
}

TFileVersion OwnFileVersion() {
    return TFileVersion{1, 0, 0, static_cast<uint16_t>(IsRelease11() ? 11 : 13)};
}

std::string OwnFileVersionStr() {
    const TFileVersion v = OwnFileVersion();
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}
