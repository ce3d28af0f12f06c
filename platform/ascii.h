// Comparing texts without regard to case, as the system does it: only the
// ASCII letters A-Z and a-z fold; every other byte must match exactly.
#pragma once

#include <string_view>

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline bool AsciiSameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

inline bool AsciiStartsText(std::string_view prefix, std::string_view text) {
    return prefix.size() <= text.size() && AsciiSameText(prefix, text.substr(0, prefix.size()));
}
