/*
 * Turns parameter lines into a form body: the value of each line is percent-escaped, the lines are
 * joined with ampersands and the result is trimmed at both ends.
 */
#include "webclients/form_body.h"

#include <cstring>

namespace {

bool MustEscape(unsigned char c) {
    // A zero byte is caught by the first test, before strchr, which would also match the string's
    // terminator.
    return c <= 0x20 || c >= 0x7F || std::strchr("*<>#%\"{}|\\^[]`&=+", c) != nullptr;
}

std::string TrimControls(const std::string& text) {
    // Bytes up to 0x20 go from both ends; text made only of them becomes empty.
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    return text.substr(first, last - first);
}

} // namespace

std::string PercentEscape(std::string_view bytes, bool (*mustEscape)(unsigned char)) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (mustEscape(c)) {
            out += '%';
            // High nibble then low: '+' (0x2B) gives 2 and 11, so "%2B".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string EncodeFormValue(std::string_view value) {
    return PercentEscape(value, MustEscape);
}

TStrings EncodeFormValues(const TStrings& params) {
    TStrings out;
    for (const std::string& line : params) {
        const size_t eq = line.find('=');
        // Only the text after the first '=' is escaped, so "a=b=c" becomes "a=b%3Dc".
        if (eq == std::string::npos || eq + 1 == line.size()) {
            out.Add(line);
        } else {
            out.Add(line.substr(0, eq + 1) + EncodeFormValue(std::string_view(line).substr(eq + 1)));
        }
    }
    return out;
}

std::string BuildFormBody(const TStrings* params) {
    if (!params || params->Count() == 0) return {};
    const std::string text = EncodeFormValues(*params).Text();
    if (params->Count() < 2) return TrimControls(text);
    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR LF pair becomes '&'; a lone CR or LF stays unless the trim reaches it.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            joined += '&';
            ++i;
        } else {
            joined += text[i];
        }
    }
    return TrimControls(joined);
}
