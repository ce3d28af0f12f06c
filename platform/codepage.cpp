/*
 * Converts text between UTF-8 and code page 936 through iconv, and between UTF-8 and UTF-16 by
 * hand. Each iconv direction has one thread_local Converter, reset before every use. Convert grows
 * its output as needed and writes "?" for each unit it cannot convert. Input that is pure ASCII
 * skips iconv altogether. The UTF-16 helpers share DecodeUtf8, which turns malformed bytes into
 * U+FFFD. Utf16Length and Utf16Left measure text in UTF-16 code units.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <stdexcept>

namespace {

// One converter per direction and thread: iconv descriptors keep state.
class Converter {
public:
    Converter(const char* to, const char* from) : FCd(iconv_open(to, from)) {
        // iconv_open signals failure with (iconv_t)-1; the message names code page 936 for either
        // direction.
        if (FCd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: code page 936 unavailable");
    }
    ~Converter() { iconv_close(FCd); }
    iconv_t Get() {
        // Calling iconv with null buffers resets the descriptor's shift state left over from an
        // earlier conversion.
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        return FCd;
    }

private:
    iconv_t FCd;
};

// Length of the UTF-8 sequence that begins with byte c (1 for stray bytes).
size_t Utf8SeqLen(unsigned char c) {
    // A stray continuation byte (0x80 to 0xBF) counts as 1, and 0xE4 counts as 3.
    if (c < 0xC0) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return 4;
}

// Converts in, replacing each unconvertible unit (skip(in) bytes) with "?".
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view in, Skip skip) {
    std::string out;
    // A starting guess for the output size; E2BIG doubles it as often as needed.
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Any result other than -1 means all input was converted.
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // The write position is rebuilt from the count already used, because resize may move
            // the buffer.
            const size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: emit "?" for the offending unit and go on after it.
        if (dstLeft < 1) {
            const size_t used = out.size() - dstLeft;
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        *dst++ = '?';
        --dstLeft;
        // The skip is capped at the bytes left: a 3-byte lead with only 2 bytes left skips 2.
        const size_t n = std::min(skip(static_cast<unsigned char>(*src), srcLeft), srcLeft);
        src += n;
        srcLeft -= n;
        // Resets the state after the error so the next call starts clean.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Trims the unused tail, leaving exactly the bytes written.
    out.resize(out.size() - dstLeft);
    return out;
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
    // ASCII bytes are the same in both encodings, so they are copied unchanged.
    if (IsAscii(utf8)) return std::string(utf8);
    thread_local Converter conv("CP936", "UTF-8");
    // Skipping a whole UTF-8 sequence gives one "?" per bad character, not one per byte.
    return Convert(conv.Get(), utf8, [](unsigned char c, size_t) { return Utf8SeqLen(c); });
}

std::string AnsiToUtf8(std::string_view ansi) {
    if (IsAscii(ansi)) return std::string(ansi);
    thread_local Converter conv("UTF-8", "CP936");
    // For code page 936 input only one byte is skipped, since a lead byte's length is not checked
    // here.
    return Convert(conv.Get(), ansi, [](unsigned char, size_t) { return size_t(1); });
}

namespace {

// Decodes one code point at s[i], advancing i; invalid input gives U+FFFD.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    size_t len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off at the end uses only its lead byte, so the following bytes are decoded on
    // their own.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        // A bad continuation byte also advances by only one byte, so that byte is read again as a
        // possible lead.
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest value each length may encode; an overlong "C0 80" decodes to 0, below 0x80, and
    // gives U+FFFD after both bytes are used.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    i += len;
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 gives 0xF600 after the subtraction, so the pair is D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

size_t Utf16Length(std::string_view utf8) {
    size_t n = 0;
    // Code points from U+10000 up count as two units, one surrogate pair.
    for (size_t i = 0; i < utf8.size();) n += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::string Utf16Left(std::string_view utf8, size_t count) {
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t next = i;
        const size_t w = DecodeUtf8(utf8, next) >= 0x10000 ? 2 : 1;
        // A code point is never split: "a" followed by U+1F600 with count 2 returns only "a".
        if (units + w > count) break;
        units += w;
        i = next;
    }
    return std::string(utf8.substr(0, i));
}
