// Date-times as the system stores them: a double counting days since
// 1899-12-30, the time of day as the fraction. Conversions to calendar
// fields and the one text form used by the XML form and the log.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

struct TDateParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// EConvertError when a field is out of range.
TDateTime EncodeDateTime(const TDateParts& p);
TDateParts DecodeDateTime(TDateTime dt);

// The local wall-clock time now.
TDateTime Now();

// "yyyy-M-d", then " hh:mm:ss" unless the time is exactly midnight.
std::string DateTimeToText(TDateTime dt);
// Year-month-day with "-", optionally a blank and hours:minutes[:seconds]
// with ":"; EConvertError "'%s' is not a valid date and time" otherwise.
TDateTime TextToDateTime(const std::string& text);
