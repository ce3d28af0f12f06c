/*
 * Converts TStrings between its list of lines and one text. Joining appends CR LF after each line;
 * splitting accepts CR LF, a lone LF or a lone CR as a break.
 */
#include "foundation/text/string_list.h"

std::string TStrings::Text() const {
    std::string out;
    for (const std::string& l : FLines) out += l + "\r\n";
    return out;
}

void TStrings::SetText(std::string_view text) {
    FLines.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        FLines.emplace_back(text.substr(i, end - i));
        if (end < text.size()) end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        i = end;
    }
}
