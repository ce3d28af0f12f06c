// Small operating-system services: the millisecond tick count and the
// release switch with the program's own version.
#pragma once

#include <cstdint>
#include <string>

// Milliseconds since an arbitrary start, 32 bits; wraps about every 49.7 days.
uint32_t GetTickCount();

// The two releases built from these sources. Each program sets its release
// once at start-up (before any other thread runs); tests set either side.
enum class TRelease { R13, R11 };
TRelease Release();
void SetRelease(TRelease r);
inline bool IsRelease11() { return Release() == TRelease::R11; }

// The program's own file version by release: 1.0.0.13 or 1.0.0.11.
struct TFileVersion {
    uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;
};
TFileVersion OwnFileVersion();
std::string OwnFileVersionStr();
