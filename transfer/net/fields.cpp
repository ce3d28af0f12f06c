/*
 * Pulls comma-separated fields off a value text from the left and reads them as decimal numbers,
 * trimming blanks and falling back to a default for anything unreadable.
 */
#include "transfer/net/fields.h"

#include "platform/ascii.h"

#include <charconv>

std::string TrimBlanks(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return std::string(text.substr(b, e - b));
}

std::string TakeField(std::string& text) {
    const size_t comma = text.find(',');
    std::string head;
    if (comma == std::string::npos) {
        // Swapping hands over the whole text and leaves it empty without a copy. Example:
        // "5,131072,XYZ" returns "5" and leaves "131072,XYZ".
        head.swap(text);
    } else {
        head = text.substr(0, comma);
        text.erase(0, comma + 1);
    }
    return head;
}

namespace {

template <class T>
T ParseDecimal(std::string_view text, T def) {
    const std::string t = TrimBlanks(text);
    const char* begin = t.data();
    const char* end = begin + t.size();
    // from_chars takes a minus sign only; a plus sign must be followed by a digit.
    if (begin != end && *begin == '+') {
        ++begin;
        // So "+7" gives 7, while "+", "++7" and "+-7" give def.
        if (begin == end || *begin < '0' || *begin > '9') return def;
    }
    T value{};
    const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
    // Overflow also gives def, as "2147483648" does for int32.
    if (ec != std::errc() || ptr != end) return def;
    return value;
}

} // namespace

int32_t FieldToInt(std::string_view text, int32_t def) {
    return ParseDecimal<int32_t>(text, def);
}

int64_t FieldToInt64(std::string_view text, int64_t def) {
    return ParseDecimal<int64_t>(text, def);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool SameText(std::string_view a, std::string_view b) {
    return AsciiSameText(a, b);
}
