/*
 * Implements the typed reads and writes of settings files on top of the text operations
 * ReadString, WriteString and ReadSection that each subclass supplies. Integers and booleans are
 * stored as text, integers in decimal. Floats are converted between the locale's decimal separator
 * and the '.' that std::from_chars expects.
 */
#include "settings/custom_ini_file.h"

#include "foundation/text/sys_utils.h"
#include "platform/errors.h"

#include <charconv>
#include <clocale>
#include <cmath>

namespace {

// The decimal separator of the process's number format.
char DecimalSeparator() {
    const lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

} // namespace

bool TryParseSettingInteger(const std::string& text, int32_t& value) {
    std::string_view s = text;
    size_t digits = 0;
    // A hex prefix needs at least one digit after it; "0x" alone falls to the decimal path and
    // fails there.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) digits = 2;
    else if (s.size() > 1 && s[0] == '$') digits = 1;
    if (digits > 0) {
        s.remove_prefix(digits);
        // More than eight hex digits would not fit 32 bits; the bits are kept as they are, so
        // "0xFFFFFFFF" gives -1.
        if (s.size() > 8) return false;
        uint32_t v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
        value = int32_t(v);
        return true;
    }
    // from_chars accepts no '+', so it is dropped here; overflow and trailing text return false.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    int32_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
    int32_t v = def;
    // A missing key reads as empty text, which fails to parse and yields def.
    return TryParseSettingInteger(ReadString(section, ident, ""), v) ? v : def;
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, std::to_string(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    // Any non-zero integer, such as 2 or -1, reads as true.
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& section, const std::string& ident, double def) const {
    // A text that no key can hold stands for "missing", so that def comes back exactly.
    static const std::string kMissing("\n");
    const std::string text = ReadString(section, ident, kMissing);
    if (text == kMissing) return def;
    std::string normal = text;
    const char sep = DecimalSeparator();
    // With a ',' locale, "1,5" becomes "1.5", while a '.' becomes ',' and then fails with
    // EConvertError, so only the locale's form is accepted.
    for (char& c : normal) {
        if (c == sep) c = '.';
        else if (c == '.' && sep != '.') c = ',';
    }
    std::string_view s = normal;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // isfinite rejects the "inf" and "nan" text that from_chars accepts.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return v;
}

void TCustomIniFile::WriteFloat(const std::string& section, const std::string& ident, double value) {
    std::string text = TSysUtils::ToString(value);
    // Every '.' becomes the locale separator, the form that ReadFloat maps back.
    const char sep = DecimalSeparator();
    for (char& c : text)
        if (c == '.') c = sep;
    WriteString(section, ident, text);
}

void TCustomIniFile::ReadSectionValues(const std::string& section, TStrings& strings) const {
    TStrings names;
    ReadSection(section, names);
    strings.Clear();
    for (const std::string& name : names) strings.Add(name + "=" + ReadString(section, name, ""));
}
