// Text conversions at the edges: UTF-8 (text in memory) to and from code
// page 936 (binary streams, logs, ANSI files) and UTF-16 (character counts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 to code page 936; a character the code page lacks becomes "?".
std::string Utf8ToAnsi(std::string_view utf8);
// Code page 936 to UTF-8; a byte sequence that is not valid becomes "?".
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length in UTF-16 code units, the unit in which the system counts characters.
size_t Utf16Length(std::string_view utf8);
// The first count UTF-16 code units of a text (a pair is never split).
std::string Utf16Left(std::string_view utf8, size_t count);
