#include "platform/file_version.h"

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace {

// The needle, with its first byte changed so that this library itself does
// not carry a marker: '?' stands for '@'.
constexpr char kNeedleStored[] = "?(#)VexdrawFileVersion ";
constexpr size_t kNeedleLen = sizeof kNeedleStored - 1;

bool IsNeedleAt(const char* p) {
    return p[0] == '@' && std::memcmp(p + 1, kNeedleStored + 1, kNeedleLen - 1) == 0;
}

// Parses "a.b.c.d" at the start of text, ended by a byte that is neither a
// digit nor "."; nullopt when text does not have that form.
std::optional<TFileVersion> ParseMarkerVersion(std::string_view text, bool atEnd) {
    uint32_t n[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
            n[part] = n[part] * 10 + uint32_t(text[i++] - '0');
        if (i == start || n[part] > 0xFFFF) return std::nullopt;
    }
    if (i < text.size()) {
        if ((text[i] >= '0' && text[i] <= '9') || text[i] == '.') return std::nullopt;
    } else if (!atEnd) {
        return std::nullopt;
    }
    return TFileVersion{uint16_t(n[0]), uint16_t(n[1]), uint16_t(n[2]), uint16_t(n[3])};
}

} // namespace

TFileVersion ReadFileVersion(const std::string& fileName) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // Scan in chunks; keep enough of each chunk's tail that a marker and its
    // version text (at most 23 + 27 bytes) are never split.
    constexpr size_t kChunk = 1 << 16, kKeep = 64;
    std::string buf;
    bool atEnd = false;
    TFileVersion result{};
    while (true) {
        const size_t old = buf.size();
        buf.resize(old + kChunk);
        const ssize_t got = read(fd, buf.data() + old, kChunk);
        buf.resize(old + size_t(got > 0 ? got : 0));
        atEnd = got <= 0;
        size_t limit = atEnd ? buf.size() : (buf.size() > kKeep ? buf.size() - kKeep : 0);
        bool found = false;
        for (size_t pos = buf.find('@'); pos != std::string::npos && pos < limit; pos = buf.find('@', pos + 1)) {
            if (pos + kNeedleLen > buf.size() || !IsNeedleAt(buf.data() + pos)) continue;
            const std::string_view rest = std::string_view(buf).substr(pos + kNeedleLen);
            if (auto v = ParseMarkerVersion(rest, atEnd)) {
                result = *v;
                found = true;
                break;
            }
        }
        if (found || atEnd) break;
        buf.erase(0, limit);
    }
    close(fd);
    return result;
}
