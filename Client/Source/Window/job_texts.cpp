/*
 * Formats sizes and progress labels by rounding to one decimal and printing with snprintf, and
 * reads progress text with strtod, taking only a string that is wholly a number.
 */
#include "Client/Source/Window/job_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One decimal at most, halves away from zero, no trailing zeros; "0" is empty.
std::string OneDecimal(double x) {
    // Rounds before printing: 1.25 gives 12.5, rounded to 13, then "1.3".
    const double r = std::round(x * 10.0) / 10.0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f", r);
    std::string s = buf;
    // "1000.0" becomes "1000"; "1.5" stays.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s == "0" ? std::string() : s;
}

} // namespace

std::string FormatFileSize(int64_t size) {
    // Sizes below 1000 stay in bytes, negative ones included.
    if (size < 1000) return std::to_string(size) + " B";
    double x = static_cast<double>(size) / 1024.0;
    const char* unit = " KB";
    // The thresholds are 1000 while the divisor is 1024: 1023999 bytes is 999.999 KB, which rounds
    // to "1000 KB".
    if (x >= 1000) {
        x /= 1024.0;
        unit = " MB";
        if (x >= 1000) {
            x /= 1024.0;
            unit = " GB";
        }
    }
    return OneDecimal(x) + unit;
}

double ProgressPercent(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "45.3" passes; "45%" stops at '%' and gives 0, as does NaN; "inf" parses and clamps to 100.
    if (end == text.c_str() || *end != '\0' || std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 100.0);
}

std::string ProgressLabel(double percent) {
    char buf[48];
    // "%%" prints one percent sign; 45.25 rounds to 45.3 and gives "45.3 %".
    std::snprintf(buf, sizeof buf, "%.1f %%", std::round(percent * 10.0) / 10.0);
    return buf;
}
