/*
 * Converts TGUID between its fields, its 16-byte little-endian layout and its braced text form,
 * and makes random version-4 GUIDs. CreateGuid fills 16 bytes from getrandom and reads them
 * through FromBytes before setting the version and variant bits. StringToGUID reverses
 * GUIDToString and also accepts lower-case digits.
 */
#include "platform/guid.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

// Each of D1, D2 and D3 is written lowest byte first: D1 = 0x12345678 gives bytes 78 56 34 12.
std::array<uint8_t, 16> TGUID::ToBytes() const {
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(D1 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(D2 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(D3 >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = D4[i];
    return b;
}

// Reads exactly 16 bytes from b, which the caller must provide, in the order ToBytes writes them.
TGUID TGUID::FromBytes(const uint8_t* b) {
    TGUID g;
    g.D1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    g.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    g.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
    return g;
}

TGUID CreateGuid() {
    uint8_t b[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop continues until all 16 are filled;
    // an interrupted call is retried.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError(errno);
        }
        got += static_cast<size_t>(n);
    }
    TGUID g = TGUID::FromBytes(b);
    // The top nibble of D3 becomes 4 (version 4) and the top two bits of D4[0] become 10 (the
    // standard variant): D3 0xABCD -> 0x4BCD, D4[0] 0xFF -> 0xBF.
    g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
    return g;
}

std::string GUIDToString(const TGUID& g) {
    // The text is 38 characters plus the terminating zero, so 40 bytes hold it.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
                  g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

TGUID StringToGUID(const std::string& text) {
    static constexpr char kPattern[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // The length check comes first, so kPattern[i] below never reads past the pattern.
    if (text.size() != sizeof kPattern - 1) throw InvalidGuidError(text);
    uint8_t digits[32];
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] == 'X') {
            const int v = HexValue(text[i]);
            if (v < 0) throw InvalidGuidError(text);
            digits[n++] = static_cast<uint8_t>(v);
        } else if (text[i] != kPattern[i]) {
            throw InvalidGuidError(text);
        }
    }
    // take folds count hex digits, most significant first: the digits 1 and A give 0x1A.
    auto take = [&](int from, int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 4) | digits[from + i];
        return v;
    };
    TGUID g;
    g.D1 = static_cast<uint32_t>(take(0, 8));
    g.D2 = static_cast<uint16_t>(take(8, 4));
    g.D3 = static_cast<uint16_t>(take(12, 4));
    // D4 takes its first two bytes from the fourth group and the other six from the last group, in
    // text order.
    for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
    return g;
}
