// TSysUtils: stateless conversions shared by the whole system: values of
// every common type to text and back, Base64 with UTF-8, the date-time text
// settings, and small operations on numbers, strings, paths, file versions
// and locks. Every operation may be called from any thread.
#pragma once

#include "foundation/text/monitor.h"
#include "foundation/text/string_list.h"
#include "platform/date_time.h"
#include "platform/guid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TIntArray = std::vector<int32_t>;
using TWordArray = std::vector<uint16_t>;
using TByteArray = std::vector<uint8_t>;
using TDoubleArray = std::vector<double>;
using TStringArray = std::vector<std::string>;

// The date-time text settings: the date "yyyy-M-d", the times "hh:mm" and
// "hh:mm:ss" on the 24-hour clock, "-" and ":" as separators. Formatting
// with them gives the date, then a blank and the long time unless the time
// is exactly midnight ("2017-1-5 08:03:00"); see platform/date_time.h.
struct TFormatSettings {
    std::string ShortDateFormat = "yyyy-M-d";
    std::string ShortTimeFormat = "hh:mm";
    std::string LongTimeFormat = "hh:mm:ss";
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string TimeAMString = "上午";
    std::string TimePMString = "下午";
};

class TSysUtils {
public:
    TSysUtils() = delete;

    static TFormatSettings GetDateTimeSettings() { return {}; }

    // Values to text. Integers in decimal, doubles in the general form (at
    // most 15 significant digits, "." separator, "E" notation outside
    // 1E-5 .. 1E15), Booleans "TRUE" / "FALSE", GUIDs in braces and upper
    // case, a list of lines as Base64 of its UTF-8 text with CR LF after every
    // line, a byte array as Base64 (empty for none), number arrays as
    // ","-separated values, a text array as Base64 of its LF-separated texts.
    // With inCnt the count comes first, as one more value.
    static std::string ToString(const std::string& v) { return v; }
    static std::string ToString(const char* v) { return v; }
    static std::string ToString(int32_t v);
    static std::string ToString(uint32_t v);
    static std::string ToString(uint16_t v);
    static std::string ToString(uint8_t v);
    static std::string ToString(int64_t v);
    static std::string ToString(double v);
    static std::string ToString(bool v) { return BoolToText(v); }
    static std::string ToString(const TGUID& v);
    static std::string ToString(const TStrings& v);
    static std::string ToString(const TByteArray& v) { return BytesToBase64(v); }
    static std::string ToString(const TIntArray& v, bool inCnt = false);
    static std::string ToString(const TWordArray& v, bool inCnt = false);
    static std::string ToString(const TDoubleArray& v, bool inCnt = false);
    static std::string ToString(const TStringArray& v, bool inCnt = false);
    // A date-time with the date-time text settings.
    static std::string ToStringEx(TDateTime v);

    // Text to values. Numbers that are not valid give 0 and never fail;
    // 32-bit unsigned keeps the low 32 bits of a 64-bit number, Word and byte
    // the low 16 and 8 bits of a 32-bit one. Booleans: TextToBool. GUIDs with
    // or without braces, the empty text the all-zero GUID, anything else
    // EConvertError. Arrays: see FromString for TIntArray.
    static void FromString(const std::string& txt, std::string& v) { v = txt; }
    static void FromString(const std::string& txt, int32_t& v);
    static void FromString(const std::string& txt, uint32_t& v);
    static void FromString(const std::string& txt, uint16_t& v);
    static void FromString(const std::string& txt, uint8_t& v);
    static void FromString(const std::string& txt, int64_t& v);
    static void FromString(const std::string& txt, double& v) { v = StrToFloatSafe(txt); }
    static void FromString(const std::string& txt, bool& v) { v = TextToBool(txt); }
    static void FromString(const std::string& txt, TGUID& v);
    static void FromString(const std::string& txt, TStrings& v);
    static void FromString(const std::string& txt, TByteArray& v) { v = Base64ToBytes(txt); }
    // Fields separated by "," taken with SplitFirst until the text is empty
    // ("1,,2" gives 1 0 2, "1,2," gives 1 2). With inCnt the first field is
    // the count N and the array gets exactly N elements, missing ones 0
    // (empty for texts) and extra fields ignored; a negative count (or one
    // above 16777216, which no sender makes) fails with Exception
    // "数据格式错误", CR LF and the rest of the text.
    static void FromString(const std::string& txt, TIntArray& v, bool inCnt = false);
    static void FromString(const std::string& txt, TWordArray& v, bool inCnt = false);
    static void FromString(const std::string& txt, TDoubleArray& v, bool inCnt = false);
    // Base64 and UTF-8 decoded, then as above with LF as the separator.
    static void FromString(const std::string& txt, TStringArray& v, bool inCnt = false);
    // A date-time with the date-time text settings; EConvertError otherwise.
    static void FromStringEx(const std::string& txt, TDateTime& v);

    // Base64 (RFC 4648 alphabet, "=" padding). The encoder puts CR LF after
    // every 76 characters, also at the very end when the length is a multiple
    // of 76; the decoder skips line breaks, white space and any other
    // character outside the alphabet, and never fails.
    static std::string BytesToBase64(const TByteArray& bytes);
    static std::string BytesToBase64(std::string_view bytes);
    static TByteArray Base64ToBytes(std::string_view text);
    // Texts go as their UTF-8 bytes; decoding replaces invalid UTF-8 by U+FFFD.
    static std::string TextToBase64(std::string_view text) { return BytesToBase64(text); }
    static std::string Base64ToText(std::string_view text);

    // Numbers.
    // Rounds |x| to digits decimals (adding 0.500001 after scaling and
    // truncating), then restores the sign; digits <= 0 gives a whole number.
    static double RoundDecimals(double x, int digits);
    // Fixed notation with decimals places, without trailing zeros or ".";
    // with 0 decimals the whole number as it is.
    static std::string FloatToStrTrim(double x, int decimals = 4);
    // FloatToStrTrim(x), but empty instead of "0".
    static std::string FloatToStrNoZero(double x);
    // The double in text ("." separator), 0 when it is not a number.
    static double StrToFloatSafe(std::string_view text);
    // StrToFloatSafe rounded to the nearest integer (halves to even).
    static int64_t StrToInt64Round(std::string_view text);
    // Hexadecimal digits from the start of text up to the first other
    // character; the low 32 bits.
    static int32_t HexToInt(std::string_view text);

    // Strings. Character counts are in UTF-16 code units; "without regard
    // to case" folds ASCII letters.
    // head := text up to the first separator, text := the rest after it;
    // without one, head := text and text := "". Returns whether it was found.
    static bool SplitFirst(std::string& text, char separator, std::string& head);
    static std::string LeftStr(std::string_view text, size_t count);
    static std::string RightStr(std::string_view text, size_t count);
    static bool StartsText(std::string_view prefix, std::string_view text);
    static bool SameText(std::string_view a, std::string_view b);
    static std::string ReplaceAll(std::string_view text, std::string_view oldPart, std::string_view newPart);
    static std::string BoolToText(bool value) { return value ? "TRUE" : "FALSE"; }
    // True for "TRUE", "T" (any case) and "是".
    static bool TextToBool(std::string_view text);
    static std::string NewGUIDStr();

    // Paths, files and versions. Folders end with the platform separator.
    static std::string AddBackslash(const std::string& path);
    // "" for ""; otherwise AddBackslash(path) as a full path, without "." and
    // ".." parts, relative to the current folder.
    static std::string ExpandDir(const std::string& path);
    // The file's size (low 32 bits), 0 when it does not exist.
    static uint32_t GetFileSizeByName(const std::string& path);
    // The program's own version for "" or the program file itself; another
    // file's embedded version (platform/file_version.h); 0.0.0.0 without one.
    static void GetFileVersion(const std::string& file, uint16_t& major, uint16_t& minor, uint16_t& release,
                               uint16_t& build);
    static std::string GetFileVersionStr(const std::string& file);
    // The first four "."-separated numbers as 16-bit fields of one value,
    // the first highest (0 when missing or invalid); extra is the number after
    // a fourth ".", else 0.
    static int64_t ParseVersion(const std::string& text, int32_t& extra);
    // -1, 0 or 1 as version a is lower than, equal to or higher than b.
    static int CompareVersion(const std::string& a, const std::string& b);

    // Locks: see foundation/text/monitor.h.
    template <typename Object, typename Proc>
    static decltype(auto) DoLocked(Object& object, Proc&& proc) {
        return ::DoLocked(object, std::forward<Proc>(proc));
    }
};
