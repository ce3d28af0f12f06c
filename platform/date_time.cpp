/*
 * Converts between the double date-time (days since 1899-12-30, time of day as the fraction),
 * calendar fields, the local clock and one text form. EncodeDateTime validates the fields, turns
 * the date into a day count with DaysFromCivil, shifts it to the 1899-12-30 epoch and adds the
 * time as a fraction of a day. DecodeDateTime reverses this through CivilFromDays. Now,
 * DateTimeToText and TextToDateTime are built on these two.
 */
#include "platform/date_time.h"

#include "platform/errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and a leap
    // day falls at the end of its year; the comparison subtracts 1 for them.
    y -= m <= 2;
    // Floor division into 400-year eras: for negative years, subtracting 399 makes the truncating
    // division round down, e.g. y = -1 gives (-400) / 400 = -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: March 1 gives (0 + 2) / 5 + 0 = 0, and January (m + 9
    // = 10) gives (1530 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 makes 1970-01-01 day 0: it becomes y = 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 = 719468.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Inverse of DaysFromCivil: shifts the day count back so that day 0 is the start of an era.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The year within the era; the three divisions remove the leap days at the 4-, 100- and
    // 400-year boundaries before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index counted from March (0 = March); each 5 months hold 153 days.
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next calendar year, so 1 is added back for them.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kEpochShift = 25569; // 1899-12-30 to 1970-01-01 in days

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

} // namespace

TDateTime EncodeDateTime(const TDateParts& p) {
    // Day is checked against the month's length, so 2023-2-29 throws, while 2024-2-29 passes.
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
        p.Second < 0 || p.Second > 59 || p.MilliSecond < 0 || p.MilliSecond > 999)
        throw EConvertError("Invalid argument to date encode");
    // Day count on the 1899-12-30 scale, e.g. 1970-01-01 gives 0 + 25569.
    const double days = static_cast<double>(DaysFromCivil(p.Year, p.Month, p.Day) + kEpochShift);
    // Time as a fraction of a day: 12:00:00.000 gives 43200000 / 86400000 = 0.5. For a date before
    // the epoch it is subtracted, e.g. 1899-12-29 12:00 gives -1 - 0.5 = -1.5.
    const double time = (p.Hour * 3600000.0 + p.Minute * 60000.0 + p.Second * 1000.0 + p.MilliSecond) / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight.
    return days >= 0 ? days + time : days - time;
}

TDateParts DecodeDateTime(TDateTime dt) {
    TDateParts p;
    const double whole = std::trunc(dt);
    // The fraction's magnitude is rounded to whole milliseconds; the sign is carried by the whole
    // part alone.
    int64_t ms = std::llround(std::fabs(dt - whole) * 86400000.0);
    int64_t day = static_cast<int64_t>(whole);
    // Rounding can reach a full day, e.g. 0.9999999999 gives 86400000 ms; this carries into the
    // next day away from zero, matching how EncodeDateTime stores negative values.
    if (ms >= 86400000) {
        ms -= 86400000;
        day += dt >= 0 ? 1 : -1;
    }
    // Back to days since 1970-01-01 for the civil conversion.
    CivilFromDays(day - kEpochShift, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.MilliSecond = static_cast<int>(ms % 1000);
    return p;
}

TDateTime Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    const time_t t = tv.tv_sec;
    localtime_r(&t, &local);
    // tm_sec can be 60 during a leap second; folding it to 0 keeps EncodeDateTime from throwing.
    TDateParts p{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec % 60, static_cast<int>(tv.tv_usec / 1000)};
    return EncodeDateTime(p);
}

std::string DateTimeToText(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char buf[48];
    // Milliseconds are not printed and month and day are not padded, e.g. 2024-3-5 09:07:02; only
    // an exact midnight drops the time.
    if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MilliSecond == 0)
        std::snprintf(buf, sizeof buf, "%d-%d-%d", p.Year, p.Month, p.Day);
    else
        std::snprintf(buf, sizeof buf, "%d-%d-%d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                      p.Second);
    return buf;
}

TDateTime TextToDateTime(const std::string& text) {
    // The message quotes the text as given, before the blanks are trimmed.
    auto fail = [&]() -> EConvertError { return EConvertError("'" + text + "' is not a valid date and time"); };
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && *p == ' ') ++p;
    while (end > p && end[-1] == ' ') --end;
    auto number = [&](int& out) {
        const auto r = std::from_chars(p, end, out);
        // A field without digits or too large for an int fails here.
        if (r.ec != std::errc() || r.ptr == p) throw fail();
        p = r.ptr;
    };
    auto expect = [&](char c) {
        if (p >= end || *p != c) throw fail();
        ++p;
    };
    TDateParts parts;
    number(parts.Year);
    expect('-');
    number(parts.Month);
    expect('-');
    number(parts.Day);
    // Anything after the day must start with a blank; more than one blank is accepted.
    if (p < end) {
        expect(' ');
        while (p < end && *p == ' ') ++p;
        number(parts.Hour);
        expect(':');
        number(parts.Minute);
        if (p < end) {
            expect(':');
            number(parts.Second);
        }
        // Text left after the minutes or seconds is rejected.
        if (p < end) throw fail();
    }
    // Out-of-range fields, e.g. "2023-2-30", surface with the same message as syntax errors.
    try {
        return EncodeDateTime(parts);
    } catch (const EConvertError&) {
        throw fail();
    }
}
