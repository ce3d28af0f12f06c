// Texts the job list shows: a file's size in bytes, kilobytes, megabytes or
// gigabytes, and the label of a row's progress bar.
#pragma once

#include <cstdint>
#include <string>

// Below 1000 bytes: the number and " B"; otherwise kilobytes, or megabytes
// or gigabytes once the number would reach 1000, with at most one decimal
// (halves away from zero) and no trailing zeros ("1.5 KB", "1000 KB", "2 GB").
std::string FormatFileSize(int64_t size);

// The progress column's text read as a percentage for the bar: 0 when it is
// empty or not a number, clamped to 0..100.
double ProgressPercent(const std::string& text);
// The bar's label: at least one integer digit, one decimal, " %" ("45.3 %", "0.0 %").
std::string ProgressLabel(double percent);
