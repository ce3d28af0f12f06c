/*
 * Checks the TSysUtils text conversions and helpers. It covers ToString and FromString pairs for
 * numbers, booleans, GUIDs, Base64, line lists and arrays, then rounding, trimmed number forms,
 * string and path helpers, file sizes and versions, version comparison and the DoLocked guard.
 * Most cases are round trips: a value goes out through ToString and comes back through FromString,
 * so a change to either side shows up against the other. Numeric FromString leaves a value instead
 * of throwing on bad text, while GUID, array-count and date parsing throw. The release set by
 * SetRelease is global state, and the file test ends with R13 set.
 */
#include "foundation/text/sys_utils.h"

#include "platform/errors.h"
#include "platform/program_file.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Booleans come out in upper case, and each unsigned width prints its full range with no sign.
TEST(ToString, IntegersBooleansAndGuids) {
    EXPECT_EQ(TSysUtils::ToString(int32_t(-5)), "-5");
    EXPECT_EQ(TSysUtils::ToString(uint32_t(4294967295u)), "4294967295");
    EXPECT_EQ(TSysUtils::ToString(uint16_t(65535)), "65535");
    EXPECT_EQ(TSysUtils::ToString(uint8_t(255)), "255");
    EXPECT_EQ(TSysUtils::ToString(int64_t(-9000000000)), "-9000000000");
    EXPECT_EQ(TSysUtils::ToString(true), "TRUE");
    EXPECT_EQ(TSysUtils::ToString(false), "FALSE");
    EXPECT_EQ(TSysUtils::ToString("text"), "text");
    EXPECT_EQ(TSysUtils::ToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

// Doubles print with up to 15 significant digits, so 0.1 + 0.2 prints as 0.3. The 16-digit
// 1234567890123456 switches to exponent form as 1.23456789012346E15. Small magnitudes keep fixed
// form down to 0.00001 and switch to E form at 1E-6, and exponents carry no plus sign or leading
// zeros.
TEST(ToString, DoublesInTheGeneralForm) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},          {1, "1"},          {-2.5, "-2.5"},        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"}, {1e20, "1E20"},   {1.5e-7, "1.5E-7"},   {0.00001, "0.00001"}, {0.000001, "1E-6"},
        {0.0001, "0.0001"}, {123456789012345.0, "123456789012345"}, {1234567890123456.0, "1.23456789012346E15"},
        {1.0 / 3, "0.333333333333333"}, {-1e-300, "-1E-300"},
    };
    for (const auto& c : cases) EXPECT_EQ(TSysUtils::ToString(c.v), c.text) << c.v;
}

// Integer parsing never throws. Empty text, trailing junk or a value past int32 leaves 0, while a
// leading plus sign or space is accepted.
TEST(FromString, NumbersNeverFail) {
    int32_t i = 7;
    const struct {
        const char* text;
        int32_t v;
    } ints[] = {{"12", 12}, {"-12", -12}, {"+3", 3}, {"", 0}, {"x", 0}, {"1x", 0}, {"2147483648", 0}, {" 4", 4}};
    for (const auto& c : ints) {
        TSysUtils::FromString(c.text, i);
        EXPECT_EQ(i, c.v) << c.text;
    }
    uint32_t u = 0;
    // Unsigned targets wrap instead of failing: 4294967297 is 2^32 + 1 and gives 1, and -1 gives
    // the maximum.
    TSysUtils::FromString("4294967297", u);
    EXPECT_EQ(u, 1u);
    TSysUtils::FromString("-1", u);
    EXPECT_EQ(u, 4294967295u);
    uint16_t w = 0;
    // Narrow targets keep only their low bits: 70000 becomes 70000 - 65536 = 4464, and 257 in a
    // byte becomes 1.
    TSysUtils::FromString("70000", w);
    EXPECT_EQ(w, 70000 & 0xFFFF);
    uint8_t b = 0;
    TSysUtils::FromString("257", b);
    EXPECT_EQ(b, 1);
    int64_t l = 0;
    // INT64_MIN parses, but one past INT64_MAX gives 0 instead of wrapping, unlike the unsigned
    // cases above.
    TSysUtils::FromString("-9223372036854775808", l);
    EXPECT_EQ(l, INT64_MIN);
    TSysUtils::FromString("9223372036854775808", l);
    EXPECT_EQ(l, 0);
    double d = 1;
    TSysUtils::FromString("2.5E3", d);
    EXPECT_EQ(d, 2500);
    // A decimal comma and the word inf are both rejected and give 0.
    TSysUtils::FromString("2,5", d);
    EXPECT_EQ(d, 0);
    TSysUtils::FromString("inf", d);
    EXPECT_EQ(d, 0);
}

// Only TRUE and T in either case, or the text 是, read as true; anything else, including 1 and yes,
// reads as false.
TEST(FromString, BooleansAndGuids) {
    bool v = false;
    for (const char* t : {"TRUE", "true", "T", "t", "是"}) {
        TSysUtils::FromString(t, v);
        EXPECT_TRUE(v) << t;
    }
    for (const char* t : {"FALSE", "1", "yes", "", "否"}) {
        TSysUtils::FromString(t, v);
        EXPECT_FALSE(v) << t;
    }
    const TGUID g = CreateGuid();
    TGUID back;
    TSysUtils::FromString(TSysUtils::ToString(g), back);
    EXPECT_EQ(back, g);
    back = TGUID{};
    // A GUID parses with or without its braces, since substr(1, 36) strips them from the
    // 38-character form.
    TSysUtils::FromString(TSysUtils::ToString(g).substr(1, 36), back);
    EXPECT_EQ(back, g);
    // Empty text resets the GUID without throwing; only unparsable text throws EConvertError,
    // quoting the input in its message.
    TSysUtils::FromString("", back);
    EXPECT_EQ(back, TGUID{});
    try {
        TSysUtils::FromString("nonsense", back);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'nonsense' is not a valid GUID value");
    }
}

// Encoding is Base64 with = padding, and a CRLF is inserted after each 76 output characters.
TEST(Base64, LineBreaksAfterEvery76Characters) {
    EXPECT_EQ(TSysUtils::BytesToBase64(TByteArray{}), "");
    EXPECT_EQ(TSysUtils::TextToBase64("f"), "Zg==");
    EXPECT_EQ(TSysUtils::TextToBase64("fo"), "Zm8=");
    EXPECT_EQ(TSysUtils::TextToBase64("foo"), "Zm9v");
    // 57 bytes give exactly 76 characters: the break follows at the end.
    const std::string b57(57, 'a');
    const std::string e57 = TSysUtils::TextToBase64(b57);
    ASSERT_EQ(e57.size(), 78u);
    EXPECT_EQ(e57.substr(76), "\r\n");
    // 60 bytes encode to 80 characters, 76 before the break and 4 after it, so the size is 80 + 2
    // = 82.
    const std::string e60 = TSysUtils::TextToBase64(std::string(60, 'a'));
    EXPECT_EQ(e60.substr(76, 2), "\r\n");
    EXPECT_EQ(e60.size(), 78u + 4);
    EXPECT_EQ(TSysUtils::Base64ToText(e60), std::string(60, 'a'));
    // Decoding skips whitespace, CR and LF, and ignores non-Base64 bytes, so text made only of
    // such bytes decodes to empty.
    EXPECT_EQ(TSysUtils::Base64ToText(" Zm\r\n9v\t"), "foo");
    EXPECT_EQ(TSysUtils::Base64ToText("中文"), "");
    EXPECT_EQ(TSysUtils::Base64ToText(TSysUtils::TextToBase64("中文 text")), "中文 text");
    TByteArray all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    // A byte array's ToString is its Base64 form, and all 256 byte values survive the round trip.
    EXPECT_EQ(TSysUtils::Base64ToBytes(TSysUtils::ToString(all)), all);
    // Empty text clears the array instead of leaving the old byte in place.
    TByteArray none{1};
    TSysUtils::FromString("", none);
    EXPECT_TRUE(none.empty());
}

// A line list travels as the Base64 of its lines, each one ended by CRLF, the last and the empty
// ones included.
TEST(ToString, ListsOfLinesGoAsBase64OfTheirText) {
    const TStrings lines{"第一行", "", "third"};
    const std::string text = TSysUtils::ToString(lines);
    EXPECT_EQ(TSysUtils::Base64ToText(text), "第一行\r\n\r\nthird\r\n");
    TStrings back;
    TSysUtils::FromString(text, back);
    EXPECT_EQ(back, lines);
    // On the way back a lone LF or a lone CR also ends a line, so the three separators give three
    // lines.
    TSysUtils::FromString(TSysUtils::TextToBase64("a\nb\rc"), back);
    EXPECT_EQ(back, (TStrings{"a", "b", "c"}));
}

// Arrays join their items with commas. With the count flag the item count comes first, so {1,2,3}
// gives 3,1,2,3 and an empty array gives 0.
TEST(Arrays, TextForms) {
    EXPECT_EQ(TSysUtils::ToString(TIntArray{1, 2, 3}), "1,2,3");
    EXPECT_EQ(TSysUtils::ToString(TIntArray{1, 2, 3}, true), "3,1,2,3");
    EXPECT_EQ(TSysUtils::ToString(TIntArray{}), "");
    EXPECT_EQ(TSysUtils::ToString(TIntArray{}, true), "0");
    EXPECT_EQ(TSysUtils::ToString(TWordArray{65535, 0}), "65535,0");
    EXPECT_EQ(TSysUtils::ToString(TDoubleArray{1.5, 1e20}, true), "2,1.5,1E20");
    // A string array becomes the Base64 of its count and items joined by LF, not a comma list.
    EXPECT_EQ(TSysUtils::Base64ToText(TSysUtils::ToString(TStringArray{"a", "b"}, true)), "2\na\nb");
}

// Without the count flag an empty field reads as 0, and a single trailing comma adds no item.
TEST(Arrays, ParsingFillsSkipsAndRejects) {
    TIntArray a;
    TSysUtils::FromString("1,,2", a);
    EXPECT_EQ(a, (TIntArray{1, 0, 2}));
    TSysUtils::FromString("1,2,", a);
    EXPECT_EQ(a, (TIntArray{1, 2}));
    TSysUtils::FromString("", a);
    EXPECT_TRUE(a.empty());
    // With the count flag the first field fixes the size: 2,7 pads with 0 to two items, and
    // 1,7,8,9 cuts down to one.
    TSysUtils::FromString("2,7", a, true);
    EXPECT_EQ(a, (TIntArray{7, 0}));
    TSysUtils::FromString("1,7,8,9", a, true);
    EXPECT_EQ(a, (TIntArray{7}));
    // An unparsable count gives an empty array, but a negative count throws, with the text after
    // the first comma added to the message.
    TSysUtils::FromString("x,1", a, true);
    EXPECT_TRUE(a.empty());
    try {
        TSysUtils::FromString("-1,5", a, true);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "数据格式错误\r\n5");
    }
    // A count of 999999999 throws as well.
    EXPECT_THROW(TSysUtils::FromString("999999999,1", a, true), Exception);
    TWordArray w;
    // Word items wrap the same way as FromString into uint16_t: count 3, then 65536 becomes 0, -1
    // becomes 65535, and the missing third item pads with 0.
    TSysUtils::FromString("3,65536,-1", w, true);
    EXPECT_EQ(w, (TWordArray{0, 65535, 0}));
    TDoubleArray d;
    // An unparsable double in the middle becomes 0 and keeps its place.
    TSysUtils::FromString("1.5,x,-2", d);
    EXPECT_EQ(d, (TDoubleArray{1.5, 0, -2}));
}

// Items go through Base64 rather than the comma list, so empty items and items with commas survive
// in both count modes.
TEST(Arrays, TextArraysRoundTripWithChineseText) {
    const TStringArray texts{"中文", "", "a,b", "末尾"};
    for (bool inCnt : {false, true}) {
        TStringArray back;
        TSysUtils::FromString(TSysUtils::ToString(texts, inCnt), back, inCnt);
        EXPECT_EQ(back, texts) << inCnt;
    }
    TStringArray back;
    // A count larger than the items present pads the array with empty strings.
    TSysUtils::FromString(TSysUtils::TextToBase64("3\nx"), back, true);
    EXPECT_EQ(back, (TStringArray{"x", "", ""}));
    try {
        // A negative count throws, and everything after the first LF becomes the message detail.
        TSysUtils::FromString(TSysUtils::TextToBase64("-2\nrest\nmore"), back, true);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "数据格式错误\r\nrest\nmore");
    }
}

// The date settings are fixed instead of taken from the locale: year-month-day with hyphens, no
// leading zeros in month or day, and two-digit time fields. ToStringEx leaves out the time when it
// is midnight.
TEST(DateTimes, TextFormOfTheSettings) {
    const TFormatSettings s = TSysUtils::GetDateTimeSettings();
    EXPECT_EQ(s.ShortDateFormat, "yyyy-M-d");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(s.DateSeparator, '-');
    EXPECT_EQ(s.TimeAMString, "上午");
    const TDateTime dt = EncodeDateTime({2017, 1, 5, 8, 3, 0, 0});
    EXPECT_EQ(TSysUtils::ToStringEx(dt), "2017-1-5 08:03:00");
    EXPECT_EQ(TSysUtils::ToStringEx(EncodeDateTime({2017, 12, 25, 0, 0, 0, 0})), "2017-12-25");
    TDateTime back = 0;
    TSysUtils::FromStringEx("2017-1-5 08:03:00", back);
    EXPECT_DOUBLE_EQ(back, dt);
    // Unparsable date text throws, unlike numeric FromString.
    EXPECT_THROW(TSysUtils::FromStringEx("not a date", back), EConvertError);
}

// RoundDecimals rounds halves away from zero, negatives included. 1.0049 to two places gives 1.0,
// so rounding works on the value, not digit by digit.
TEST(Numbers, Rounding) {
    EXPECT_DOUBLE_EQ(TSysUtils::RoundDecimals(2.345, 2), 2.35);
    EXPECT_DOUBLE_EQ(TSysUtils::RoundDecimals(-2.345, 2), -2.35);
    EXPECT_DOUBLE_EQ(TSysUtils::RoundDecimals(2.5, 0), 3);
    EXPECT_DOUBLE_EQ(TSysUtils::RoundDecimals(-2.5, -1), -3);
    EXPECT_DOUBLE_EQ(TSysUtils::RoundDecimals(1.0049, 2), 1.0);
    // StrToInt64Round rounds halves to even: 2.5 gives 2 and 3.5 gives 4. Bad text gives 0.
    EXPECT_EQ(TSysUtils::StrToInt64Round("2.5"), 2);
    EXPECT_EQ(TSysUtils::StrToInt64Round("3.5"), 4);
    EXPECT_EQ(TSysUtils::StrToInt64Round("-1.6"), -2);
    EXPECT_EQ(TSysUtils::StrToInt64Round("abc"), 0);
    // StrToFloatSafe trims spaces and returns 0 for unparsable text such as a second decimal
    // point.
    EXPECT_EQ(TSysUtils::StrToFloatSafe(" 1.25 "), 1.25);
    EXPECT_EQ(TSysUtils::StrToFloatSafe("1.2.3"), 0);
}

// FloatToStrTrim rounds halves away from zero, then drops trailing zeros and a trailing point. For
// example, 0.125 to 2 places gives 0.13, and 999.96 to 1 place carries to 1000. -0.00001 rounds to
// zero and prints as 0 with no sign.
TEST(Numbers, TrimmedFixedForms) {
    const struct {
        double x;
        int decimals;
        const char* text;
    } cases[] = {
        {12.5, 4, "12.5"}, {3.0, 4, "3"},       {0, 4, "0"},          {-0.5, 4, "-0.5"},
        {100, 2, "100"},   {12.5, 0, "13"},     {100, 0, "100"},      {0.125, 2, "0.13"},
        {1.99999, 4, "2"}, {-0.00001, 4, "0"},  {123.456789, 3, "123.457"}, {0.6, 0, "1"}, {0.4, 0, "0"},
        {999.96, 1, "1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(TSysUtils::FloatToStrTrim(c.x, c.decimals), c.text) << c.x;
    EXPECT_EQ(TSysUtils::FloatToStrTrim(12.5), "12.5");
    // FloatToStrNoZero gives empty text for any value that would print as 0, including 0.00001.
    EXPECT_EQ(TSysUtils::FloatToStrNoZero(0), "");
    EXPECT_EQ(TSysUtils::FloatToStrNoZero(0.00001), "");
    EXPECT_EQ(TSysUtils::FloatToStrNoZero(1.5), "1.5");
}

// HexToInt reads hex digits of either case up to the first non-hex character and keeps the low 32
// bits as a signed value. So FFFFFFFF is -1, and the nine-digit 123456789 loses its leading 1.
TEST(Numbers, HexToInt) {
    EXPECT_EQ(TSysUtils::HexToInt("1F"), 31);
    EXPECT_EQ(TSysUtils::HexToInt("1f"), 31);
    EXPECT_EQ(TSysUtils::HexToInt("00000010xyz"), 16);
    EXPECT_EQ(TSysUtils::HexToInt(""), 0);
    EXPECT_EQ(TSysUtils::HexToInt("FFFFFFFF"), -1);
    EXPECT_EQ(TSysUtils::HexToInt("123456789"), 0x23456789);
}

// SplitFirst moves the text before the first separator into head and keeps the rest in text. With
// no separator, head takes everything, text becomes empty and the result is false.
TEST(Strings, SplitFirst) {
    std::string text = "OK 5", head;
    EXPECT_TRUE(TSysUtils::SplitFirst(text, ' ', head));
    EXPECT_EQ(head, "OK");
    EXPECT_EQ(text, "5");
    text = "OK";
    EXPECT_FALSE(TSysUtils::SplitFirst(text, ' ', head));
    EXPECT_EQ(head, "OK");
    EXPECT_EQ(text, "");
}

TEST(Strings, CountsCaseAndReplacement) {
    // LeftStr and RightStr count characters, not bytes, so each Chinese character counts as one. A
    // count past the length returns the whole text.
    EXPECT_EQ(TSysUtils::LeftStr("中文abc", 3), "中文a");
    EXPECT_EQ(TSysUtils::LeftStr("ab", 5), "ab");
    EXPECT_EQ(TSysUtils::RightStr("abc中文", 3), "c中文");
    EXPECT_EQ(TSysUtils::RightStr("ab", 2), "ab");
    EXPECT_EQ(TSysUtils::RightStr("ab", 0), "");
    // StartsText ignores case and is true for an empty prefix.
    EXPECT_TRUE(TSysUtils::StartsText("", "x"));
    EXPECT_TRUE(TSysUtils::StartsText("HeL", "hello"));
    EXPECT_FALSE(TSysUtils::StartsText("hello!", "hello"));
    EXPECT_TRUE(TSysUtils::SameText("Finished", "FINISHED"));
    EXPECT_FALSE(TSysUtils::SameText("Ä", "ä")); // only ASCII letters fold
    // ReplaceAll matches without regard to case and never rescans inserted text, so a to aa in aaa
    // gives six a's. An empty pattern changes nothing.
    EXPECT_EQ(TSysUtils::ReplaceAll("a.DWG b.dwg", ".dwg", "_T3.dwg"), "a_T3.dwg b_T3.dwg");
    EXPECT_EQ(TSysUtils::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(TSysUtils::ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(TSysUtils::BoolToText(true), "TRUE");
    EXPECT_TRUE(TSysUtils::TextToBool("是"));
    // NewGUIDStr returns the 38-character braced form, a new value on each call.
    const std::string g = TSysUtils::NewGUIDStr();
    EXPECT_EQ(g.size(), 38u);
    EXPECT_NE(g, TSysUtils::NewGUIDStr());
}

TEST(Paths, BackslashAndExpansion) {
    // AddBackslash appends a separator only when one is missing and leaves empty text empty.
    // ExpandDir resolves . and .. against the current directory and ends non-empty results with a
    // separator.
    EXPECT_EQ(TSysUtils::AddBackslash("/a"), "/a/");
    EXPECT_EQ(TSysUtils::AddBackslash("/a/"), "/a/");
    EXPECT_EQ(TSysUtils::AddBackslash(""), "");
    EXPECT_EQ(TSysUtils::ExpandDir(""), "");
    EXPECT_EQ(TSysUtils::ExpandDir("/a/./b/../c"), "/a/c/");
    EXPECT_EQ(TSysUtils::ExpandDir("rel"), fs::current_path().string() + "/rel/");
    EXPECT_EQ(TSysUtils::ExpandDir(".."), fs::current_path().parent_path().string() + "/");
}

// A plain file has no version resource, and neither has a missing one, so both give 0.0.0.0. Empty
// text or the program's own name report the current release as the last field.
TEST(Files, SizesAndVersions) {
    char tmpl[] = "/tmp/vexdraw-text-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string f = dir + "/f.bin";
    std::ofstream(f, std::ios::binary) << std::string(1234, 'x');
    EXPECT_EQ(TSysUtils::GetFileSizeByName(f), 1234u);
    EXPECT_EQ(TSysUtils::GetFileSizeByName(dir + "/missing"), 0u);
    EXPECT_EQ(TSysUtils::GetFileVersionStr(f), "0.0.0.0");
    EXPECT_EQ(TSysUtils::GetFileVersionStr(dir + "/missing"), "0.0.0.0");
    SetRelease(TRelease::R13);
    EXPECT_EQ(TSysUtils::GetFileVersionStr(""), "1.0.0.13");
    EXPECT_EQ(TSysUtils::GetFileVersionStr(ProgramFileName()), "1.0.0.13");
    // The release is global state, so R13 is set again before the test ends.
    SetRelease(TRelease::R11);
    uint16_t a, b, c, d;
    TSysUtils::GetFileVersion("", a, b, c, d);
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({1, 0, 0, 11}));
    SetRelease(TRelease::R13);
    fs::remove_all(dir);
}

// ParseVersion packs four 16-bit fields, high to low, into an int64 and returns a fifth field
// through extra. A non-numeric field counts as 0, so x.2 keeps only the 2 in the second field.
TEST(Versions, ParseAndCompare) {
    int32_t extra = -1;
    EXPECT_EQ(TSysUtils::ParseVersion("1.2.3.4", extra), int64_t(0x0001000200030004));
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(TSysUtils::ParseVersion("1.2.3.4.77", extra), int64_t(0x0001000200030004));
    EXPECT_EQ(extra, 77);
    EXPECT_EQ(TSysUtils::ParseVersion("x.2", extra), int64_t(0x0000000200000000));
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.0.0.13", "1.0.0.9", 1}, {"1.2", "1.2.0.0", 0},   {"2.0.0.0", "10.0.0.0", -1},
        {"1.0.0.0.1", "1.0.0.0", 1}, {"", "0.0.0.0", 0},     {"1.0.0.11", "1.0.0.13", -1},
        {"40000.0.0.0", "1.0.0.0", -1}, // the first field is the sign of the packed value
    };
    for (const auto& c : cases) EXPECT_EQ(TSysUtils::CompareVersion(c.a, c.b), c.result) << c.a << " " << c.b;
}

// Gives DoLocked an object with Monitor() and holds the shared count.
struct TCounter {
    TMonitor& Monitor() { return FMonitor; }
    TMonitor FMonitor;
    int FValue = 0;
};

// Four threads each add 10000 through nested DoLocked calls on one object, so reaching 40000 needs
// the lock to be both exclusive and reentrant.
TEST(DoLocked, GuardsAndReentersAndReleasesOnFailure) {
    TCounter counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                TSysUtils::DoLocked(counter, [&] { DoLocked(counter, [&] { ++counter.FValue; }); });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.FValue, 40000);
    // DoLocked lets the lambda's exception through, and on success it returns the lambda's value.
    EXPECT_THROW(DoLocked(counter, [] { throw Exception("inside"); }), Exception);
    // Released despite the failure: another thread can take it.
    std::thread other([&] { EXPECT_EQ(DoLocked(counter, [&] { return counter.FValue; }), 40000); });
    other.join();
}

} // namespace
