/*
 * Implements the TSysUtils conversions. Number parsing goes through ParseInt64 and StrToFloatSafe,
 * which give 0 instead of failing. Arrays go through ParseArray and JoinArray with a per-element
 * lambda; text arrays and line lists are also wrapped in Base64 of their bytes. Doubles are
 * formatted from the 15 significant decimal digits that SignificantDigits takes from snprintf, and
 * rounding works on those digits. Case folding touches only ASCII letters, and character counts
 * use the code-page helpers' UTF-16 units. Versions pack into 16-bit fields, so comparing two is
 * one integer comparison plus the extra field.
 */
#include "foundation/text/sys_utils.h"

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_version.h"
#include "platform/program_file.h"
#include "platform/system.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace {

// Only ASCII letters change; every other byte, including UTF-8 sequences, stays put, so lengths
// and positions match the input.
std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Optional leading blanks, an optional sign and decimal digits, nothing else.
bool ParseInt64(std::string_view s, int64_t& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A sign without digits, or blanks only, fails; trailing blanks also fail, since only digits
    // are accepted below.
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Checked before multiplying, with a limit of int64 max + 1, so v never passes 2^63 and
        // "-9223372036854775808" still parses.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) + 1 - uint64_t(c - '0')) / 10) return false;
        v = v * 10 + uint64_t(c - '0');
    }
    // Only a negative number may reach 2^63; as a positive value it is one past the int64 maximum.
    if (!negative && v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    // 0 - v is computed unsigned, so v = 2^63 yields INT64_MIN without signed overflow.
    out = negative ? int64_t(0 - v) : int64_t(v);
    return true;
}

// Out-of-range values give 0 rather than a clamped value, e.g. "3000000000" gives 0.
int32_t ParseInt32OrZero(std::string_view s) {
    int64_t v = 0;
    if (!ParseInt64(s, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return 0;
    return int32_t(v);
}

[[noreturn]] void FormatError(const std::string& rest) {
    // The message is the fixed text, CR LF, then the part of the text not yet read.
    throw Exception("数据格式错误\r\n" + rest);
}

// 2^24 = 16777216 elements at most.
constexpr int64_t kMaxArrayCount = 1 << 24;

// The shared parser of separated arrays; parse turns one field into a value.
template <typename T, typename Parse>
std::vector<T> ParseArray(std::string text, char separator, bool inCnt, Parse parse) {
    std::vector<T> out;
    std::string field;
    // Without a count, each field adds one element until the text is used up: "" gives none,
    // "1,,2" gives 1 0 2, and "1,2," ends after 2 because SplitFirst leaves the text empty.
    if (!inCnt) {
        while (!text.empty()) {
            TSysUtils::SplitFirst(text, separator, field);
            out.push_back(parse(field));
        }
        return out;
    }
    TSysUtils::SplitFirst(text, separator, field);
    // A count that does not parse becomes 0 and yields an empty array, not an error.
    const int32_t count = ParseInt32OrZero(field);
    if (count < 0 || count > kMaxArrayCount) FormatError(text);
    out.resize(size_t(count));
    // Stops when fields run out, leaving value-initialized elements (0 or empty strings); fields
    // beyond the count are never read.
    for (size_t i = 0; i < out.size() && !text.empty(); ++i) {
        TSysUtils::SplitFirst(text, separator, field);
        out[i] = parse(field);
    }
    return out;
}

template <typename T, typename Format>
std::string JoinArray(const std::vector<T>& values, char separator, bool inCnt, Format format) {
    std::string out;
    // With inCnt the count is the first field and every value follows a separator: {5,7} gives
    // "2,5,7", or "5,7" without inCnt; an empty array gives "0" or "".
    if (inCnt) out = std::to_string(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (inCnt || i > 0) out += separator;
        out += format(values[i]);
    }
    return out;
}

// Decimal digits of |x| rounded to 15 significant digits, and the power of
// ten of the first digit.
void SignificantDigits(double x, std::string& digits, int& exponent) {
    // "%.14e" prints one digit, the point, 14 digits and the exponent, so snprintf does the
    // rounding to 15 significant digits. The point at sci[1] is skipped: 1234.5 prints
    // "1.23450000000000e+03", giving digits "123450000000000" and exponent 3.
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.14e", std::fabs(x));
    const char* e = std::strchr(sci, 'e');
    digits.assign(1, sci[0]);
    digits.append(static_cast<const char*>(sci + 2), e);
    exponent = std::atoi(e + 1);
}

} // namespace

// --- values to text ---------------------------------------------------------

std::string TSysUtils::ToString(int32_t v) {
    return std::to_string(v);
}
std::string TSysUtils::ToString(uint32_t v) {
    return std::to_string(v);
}
std::string TSysUtils::ToString(uint16_t v) {
    return std::to_string(v);
}
std::string TSysUtils::ToString(uint8_t v) {
    return std::to_string(v);
}
std::string TSysUtils::ToString(int64_t v) {
    return std::to_string(v);
}

std::string TSysUtils::ToString(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    if (v == 0) return "0";
    std::string digits;
    int exp = 0;
    SignificantDigits(v, digits, exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = v < 0 ? "-" : "";
    // E notation for exponents below -5 or from 15 up: 1.5e20 gives "1.5E20" and 1e-6 gives
    // "1E-6".
    if (exp < -5 || exp >= 15) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        return out + "E" + std::to_string(exp);
    }
    // Below 1, -exp-1 zeros follow "0.": 0.00123 (digits "123", exp -3) gives "0.00123".
    if (exp < 0) return out + "0." + std::string(size_t(-exp - 1), '0') + digits;
    // Whole numbers are padded with zeros: 1200 (digits "12", exp 3) gives "1200".
    if (digits.size() <= size_t(exp) + 1) return out + digits + std::string(size_t(exp) + 1 - digits.size(), '0');
    return out + digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
}

std::string TSysUtils::ToString(const TGUID& v) {
    return GUIDToString(v);
}

std::string TSysUtils::ToString(const TStrings& v) {
    // The list's text, with CR LF after every line, goes through TextToBase64.
    return TextToBase64(v.Text());
}

std::string TSysUtils::ToString(const TIntArray& v, bool inCnt) {
    return JoinArray(v, ',', inCnt, [](int32_t x) { return std::to_string(x); });
}

std::string TSysUtils::ToString(const TWordArray& v, bool inCnt) {
    return JoinArray(v, ',', inCnt, [](uint16_t x) { return std::to_string(x); });
}

std::string TSysUtils::ToString(const TDoubleArray& v, bool inCnt) {
    return JoinArray(v, ',', inCnt, [](double x) { return ToString(x); });
}

std::string TSysUtils::ToString(const TStringArray& v, bool inCnt) {
    // With inCnt the count lies inside the Base64 text, as its first LF-separated field.
    return TextToBase64(JoinArray(v, '\n', inCnt, [](const std::string& x) { return x; }));
}

std::string TSysUtils::ToStringEx(TDateTime v) {
    return DateTimeToText(v);
}

// --- text to values ---------------------------------------------------------

void TSysUtils::FromString(const std::string& txt, int32_t& v) {
    v = ParseInt32OrZero(txt);
}

void TSysUtils::FromString(const std::string& txt, uint32_t& v) {
    int64_t n = 0;
    // Any int64 is accepted and its low 32 bits kept: "-1" gives 4294967295 and "4294967296" gives
    // 0.
    v = ParseInt64(txt, n) ? uint32_t(uint64_t(n)) : 0;
}

void TSysUtils::FromString(const std::string& txt, uint16_t& v) {
    // Low 16 bits of the 32-bit value: "-1" gives 65535, "70000" gives 4464.
    v = uint16_t(uint32_t(ParseInt32OrZero(txt)));
}

void TSysUtils::FromString(const std::string& txt, uint8_t& v) {
    // Low 8 bits: "300" gives 44.
    v = uint8_t(uint32_t(ParseInt32OrZero(txt)));
}

void TSysUtils::FromString(const std::string& txt, int64_t& v) {
    if (!ParseInt64(txt, v)) v = 0;
}

void TSysUtils::FromString(const std::string& txt, TGUID& v) {
    if (txt.empty()) {
        v = TGUID{};
        return;
    }
    // A 36-character text without a leading brace is taken as the bare form and wrapped in braces;
    // if that fails, InvalidGuidError is raised with the text as given. Other lengths go to
    // StringToGUID unchanged.
    if (txt.size() == 36 && txt.front() != '{') {
        try {
            v = StringToGUID("{" + txt + "}");
        } catch (const EConvertError&) {
            throw InvalidGuidError(txt);
        }
        return;
    }
    v = StringToGUID(txt);
}

void TSysUtils::FromString(const std::string& txt, TStrings& v) {
    v.SetText(Base64ToText(txt));
}

void TSysUtils::FromString(const std::string& txt, TIntArray& v, bool inCnt) {
    v = ParseArray<int32_t>(txt, ',', inCnt, [](const std::string& f) { return ParseInt32OrZero(f); });
}

void TSysUtils::FromString(const std::string& txt, TWordArray& v, bool inCnt) {
    v = ParseArray<uint16_t>(txt, ',', inCnt,
                             [](const std::string& f) { return uint16_t(uint32_t(ParseInt32OrZero(f))); });
}

void TSysUtils::FromString(const std::string& txt, TDoubleArray& v, bool inCnt) {
    v = ParseArray<double>(txt, ',', inCnt, [](const std::string& f) { return StrToFloatSafe(f); });
}

void TSysUtils::FromString(const std::string& txt, TStringArray& v, bool inCnt) {
    // The Base64 is decoded first, then split at LF; with inCnt the count is the first line.
    v = ParseArray<std::string>(Base64ToText(txt), '\n', inCnt, [](const std::string& f) { return f; });
}

void TSysUtils::FromStringEx(const std::string& txt, TDateTime& v) {
    v = TextToDateTime(txt);
}

// --- numbers ----------------------------------------------------------------

double TSysUtils::RoundDecimals(double x, int digits) {
    const double scale = digits > 0 ? std::pow(10.0, digits) : 1.0;
    // 0.500001 rounds halves away from zero, and also values stored slightly below a half: 2.675
    // with 2 digits scales to about 267.4999999, adds up to 268.0000009, and truncates to 2.68.
    const double r = std::trunc(std::fabs(x) * scale + 0.500001) / scale;
    return x < 0 ? -r : r;
}

std::string TSysUtils::FloatToStrTrim(double x, int decimals) {
    // NaN and infinities use the ToString text.
    if (!std::isfinite(x)) return ToString(x);
    if (decimals < 0) decimals = 0;
    std::string digits;
    int exp = 0;
    if (x == 0) {
        digits = "0";
    } else {
        SignificantDigits(x, digits, exp);
    }
    // Digits before the point: exp + 1 (none when negative); keep decimals after it.
    const long keep = long(exp) + 1 + decimals;
    // Values below the last kept place, e.g. 1e-7 with 4 decimals (keep -2), become zero.
    if (keep < 0) {
        digits = "0";
        exp = 0;
    } else if (size_t(keep) < digits.size()) {
        // Rounds half up on the decimal digits of |x|, so halves go away from zero.
        const bool up = digits[size_t(keep)] >= '5';
        digits.resize(size_t(keep));
        if (up) {
            long i = keep - 1;
            for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
            if (i >= 0) {
                ++digits[size_t(i)];
            } else {
                digits.insert(digits.begin(), '1');
                ++exp;
            }
        }
    }
    // Place the point: the integer part, then exactly decimals digits.
    std::string intPart, fracPart;
    // The integer part takes digits 0..exp, padded with '0' past the digits. The fraction takes
    // positions exp+1..exp+decimals, where negative positions are the zeros after the point:
    // 0.00123 with 4 decimals keeps "12" and prints "0.0012".
    for (long pos = 0; pos <= exp; ++pos) intPart += size_t(pos) < digits.size() ? digits[size_t(pos)] : '0';
    if (intPart.empty()) intPart = "0";
    for (long pos = long(exp) + 1; pos <= long(exp) + decimals; ++pos)
        fracPart += pos >= 0 && size_t(pos) < digits.size() ? digits[size_t(pos)] : '0';
    // A value that rounds to zero prints without a minus, e.g. -0.00001 gives "0".
    bool zero = true;
    for (char c : intPart + fracPart) zero = zero && c == '0';
    std::string out = (x < 0 && !zero ? "-" : "") + intPart;
    if (decimals == 0) return out;
    while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
    return fracPart.empty() ? out : out + "." + fracPart;
}

std::string TSysUtils::FloatToStrNoZero(double x) {
    std::string s = FloatToStrTrim(x);
    return s == "0" ? std::string() : s;
}

double TSysUtils::StrToFloatSafe(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // A leading '+' is dropped because from_chars rejects it; trailing characters, out-of-range
    // text, "nan" and "inf" all give 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return 0;
    return v;
}

int64_t TSysUtils::StrToInt64Round(std::string_view text) {
    // nearbyint uses the current rounding mode, to nearest with halves to even by default: "2.5"
    // gives 2, "3.5" gives 4.
    const double v = std::nearbyint(StrToFloatSafe(text));
    // 9223372036854775807.0 is 2^63 as a double, so values at or beyond the limits clamp instead
    // of overflowing the conversion.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

int32_t TSysUtils::HexToInt(std::string_view text) {
    uint32_t v = 0;
    // Stops at the first non-hex character: "1Fz" gives 31 and "0x1F" gives 0. Beyond 8 digits
    // only the last 8 remain.
    for (char c : text) {
        const char l = AsciiLower(c);
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (l >= 'a' && l <= 'f') d = l - 'a' + 10;
        else break;
        v = v << 4 | uint32_t(d);
    }
    return int32_t(v);
}

// --- strings ----------------------------------------------------------------

bool TSysUtils::SplitFirst(std::string& text, char separator, std::string& head) {
    const size_t pos = text.find(separator);
    if (pos == std::string::npos) {
        // head takes the whole text; clearing afterwards leaves text empty whatever state the move
        // left it in.
        head = std::move(text);
        text.clear();
        return false;
    }
    head = text.substr(0, pos);
    // The separator is dropped: "a,b,c" gives head "a" and text "b,c".
    text.erase(0, pos + 1);
    return true;
}

std::string TSysUtils::LeftStr(std::string_view text, size_t count) {
    return Utf16Left(text, count);
}

std::string TSysUtils::RightStr(std::string_view text, size_t count) {
    const size_t length = Utf16Length(text);
    if (count >= length) return std::string(text);
    // The right part starts at the byte size of the prefix that Utf16Left keeps, so counts stay in
    // UTF-16 units.
    return std::string(text.substr(Utf16Left(text, length - count).size()));
}

bool TSysUtils::StartsText(std::string_view prefix, std::string_view text) {
    return AsciiStartsText(prefix, text);
}

bool TSysUtils::SameText(std::string_view a, std::string_view b) {
    return AsciiSameText(a, b);
}

std::string TSysUtils::ReplaceAll(std::string_view text, std::string_view oldPart, std::string_view newPart) {
    if (oldPart.empty()) return std::string(text);
    // ASCII folding keeps every byte in place, so positions carry over.
    const std::string lowText = LowerAscii(text), lowOld = LowerAscii(oldPart);
    std::string out;
    size_t from = 0;
    for (size_t pos = lowText.find(lowOld); pos != std::string::npos; pos = lowText.find(lowOld, from)) {
        out.append(text.substr(from, pos - from));
        out.append(newPart);
        // Searching resumes after each match, so matches never overlap and inserted text is not
        // rescanned: replacing "aa" by "b" in "aaa" gives "ba".
        from = pos + oldPart.size();
    }
    out.append(text.substr(from));
    return out;
}

bool TSysUtils::TextToBool(std::string_view text) {
    const std::string l = LowerAscii(text);
    // "是" is compared byte for byte; only the ASCII forms fold case.
    return l == "true" || l == "t" || text == "是";
}

std::string TSysUtils::NewGUIDStr() {
    return GUIDToString(CreateGuid());
}

// --- paths, files, versions --------------------------------------------------

std::string TSysUtils::AddBackslash(const std::string& path) {
    // Empty stays empty; "/" is the separator used.
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

std::string TSysUtils::ExpandDir(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    // The slash-terminated path is made absolute and normalized; on error the slash-terminated
    // input is used instead, and the result always ends with "/".
    std::string full = std::filesystem::absolute(AddBackslash(path), ec).lexically_normal().string();
    if (ec) full = AddBackslash(path);
    return AddBackslash(full);
}

uint32_t TSysUtils::GetFileSizeByName(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // Sizes of 4 GiB or more keep only the low 32 bits, e.g. 4294967297 bytes give 1.
    return uint32_t(uint64_t(st.st_size));
}

void TSysUtils::GetFileVersion(const std::string& file, uint16_t& major, uint16_t& minor, uint16_t& release,
                               uint16_t& build) {
    TFileVersion v;
    std::error_code ec;
    // equivalent compares the files themselves, so any path naming the program file uses
    // OwnFileVersion; when equivalent reports an error it yields false and ReadFileVersion is
    // used.
    if (file.empty() || std::filesystem::equivalent(file, ProgramFileName(), ec)) v = OwnFileVersion();
    else v = ReadFileVersion(file);
    major = v.Major;
    minor = v.Minor;
    release = v.Release;
    build = v.Build;
}

std::string TSysUtils::GetFileVersionStr(const std::string& file) {
    uint16_t a, b, c, d;
    GetFileVersion(file, a, b, c, d);
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

int64_t TSysUtils::ParseVersion(const std::string& text, int32_t& extra) {
    std::string rest = text, field;
    uint64_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        SplitFirst(rest, '.', field);
        packed = packed << 16 | (uint32_t(ParseInt32OrZero(field)) & 0xFFFF);
    }
    // The fifth field becomes extra; any later fields are ignored.
    SplitFirst(rest, '.', field);
    extra = ParseInt32OrZero(field);
    return int64_t(packed);
}

int TSysUtils::CompareVersion(const std::string& a, const std::string& b) {
    int32_t extraA = 0, extraB = 0;
    const int64_t va = ParseVersion(a, extraA), vb = ParseVersion(b, extraB);
    if (va != vb) return va < vb ? -1 : 1;
    if (extraA != extraB) return extraA < extraB ? -1 : 1;
    return 0;
}
