// The request body of a web command: its parameter lines ("name=value") with
// every value form-escaped, joined into one form text.
#pragma once

#include "foundation/text/string_list.h"

#include <string>
#include <string_view>

// The bytes with each byte for which mustEscape holds written as "%" and two
// upper-case hexadecimal digits.
std::string PercentEscape(std::string_view bytes, bool (*mustEscape)(unsigned char));

// The value's UTF-8 bytes with every blank, control character, byte above
// 0x7F and each of * < > # % " { } | \ ^ [ ] ` & = + written as "%" and two
// upper-case hexadecimal digits. "&", "=" and "+" are escaped as well so
// that a value can never split or change a form field; "/" and the other
// characters stay as they are.
std::string EncodeFormValue(std::string_view value);

// The lines with every non-empty value (the text after the first "=")
// escaped; names and lines without a value stay as they are.
TStrings EncodeFormValues(const TStrings& params);

// The body of a command: empty without parameters; "name=value" for one
// line; for two or more, every line followed by "&" ("a=1&b=2&", the last
// ampersand included). Leading and trailing blanks and control characters
// are removed in every case.
std::string BuildFormBody(const TStrings* params);
