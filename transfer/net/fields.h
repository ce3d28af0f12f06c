// Argument and value texts of the block-file protocol are comma-separated
// fields without quoting; numbers in them are decimal. These helpers take
// fields from the left and read their numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes every character of code 32 or less from both ends.
std::string TrimBlanks(std::string_view text);

// Returns the text before the first comma and leaves what follows that comma
// in text; with no comma, returns all of text and leaves it empty.
std::string TakeField(std::string& text);

// A decimal integer, optionally signed, blanks around it allowed; def when the
// text is not such a number or does not fit the type.
int32_t FieldToInt(std::string_view text, int32_t def);
int64_t FieldToInt64(std::string_view text, int64_t def);

// Equal without regard to the case of ASCII letters (command words, user ids,
// folder names).
bool SameText(std::string_view a, std::string_view b);

// True when the text holds a CR or LF: such a text would end a command line
// early and smuggle the rest in as another command.
bool HasLineBreak(std::string_view text);
