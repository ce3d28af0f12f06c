// TStrings: an ordered list of text lines, and its whole text with CR LF
// after every line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TStrings {
public:
    TStrings() = default;
    TStrings(std::initializer_list<std::string> lines) : FLines(lines) {}

    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& operator[](int i) const { return FLines.at(static_cast<size_t>(i)); }
    std::string& operator[](int i) { return FLines.at(static_cast<size_t>(i)); }
    void Add(std::string line) { FLines.push_back(std::move(line)); }
    void Clear() { FLines.clear(); }

    // Every line followed by CR LF.
    std::string Text() const;
    // Replaces the list by the lines of text, split at CR LF, LF or CR; a
    // break at the very end does not start another line.
    void SetText(std::string_view text);

    const std::vector<std::string>& Lines() const { return FLines; }
    auto begin() const { return FLines.begin(); }
    auto end() const { return FLines.end(); }
    bool operator==(const TStrings&) const = default;

private:
    std::vector<std::string> FLines;
};

// The historical name of the concrete list.
using TStringList = TStrings;
