// Base64 of TSysUtils: RFC 4648 with line breaks after 76 characters.
#include "foundation/text/sys_utils.h"

#include "platform/codepage.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

// Maps an alphabet character to its 6-bit value, e.g. 'a' gives 26 and '9' gives 61; -1 marks
// every other character, which the decoder skips.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string TSysUtils::BytesToBase64(const TByteArray& bytes) {
    return BytesToBase64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TSysUtils::BytesToBase64(std::string_view bytes) {
    std::string out;
    // Capacity estimate: 4 characters per started group of 3 bytes, scaled by 78/76 for CR LF;
    // e.g. 57 bytes give 76 characters and room for 80.
    out.reserve((bytes.size() + 2) / 3 * 4 * 78 / 76 + 2);
    size_t lineLen = 0;
    auto put = [&](char c) {
        out += c;
        if (++lineLen == kLineLength) {
            out += "\r\n";
            lineLen = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make a 24-bit value, first byte highest; the uint8_t casts keep negative
        // chars from spreading sign bits. "Man" gives "TWFu".
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) put(kAlphabet[(v >> shift) & 63]);
    }
    // One leftover byte gives two characters and "==", two give three characters and "="; e.g. a
    // single 0xFF gives "/w==".
    if (const size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

TByteArray TSysUtils::Base64ToBytes(std::string_view text) {
    TByteArray out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // The first "=" ends decoding, so anything after the padding is ignored.
        if (c == '=') break;
        const int v = Value(c);
        if (v < 0) continue; // line breaks, blanks and strays
        // Each character adds 6 bits; once 8 or more are pending, the top 8 become a byte and the
        // rest stay. Fewer than 8 left at the end are dropped.
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

std::string TSysUtils::Base64ToText(std::string_view text) {
    const TByteArray bytes = Base64ToBytes(text);
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Utf16ToUtf8(Utf8ToUtf16(raw));
}
