/*
 * Reads and edits an INI file as a list of lines that keep their exact bytes, so an edit rewrites
 * only the line it touches and leaves comments, blank lines and damaged lines as they were.
 * TIniText parses the contents once. It detects a UTF-8 byte-order mark or valid UTF-8 (other text
 * goes through the ANSI code page), takes the file's line break from its first line, and sorts
 * each line into section header, key or other. Reads load the file afresh and query the parsed
 * lines. Writes and deletions parse and edit the contents that UpdateFile hands to a callback,
 * then give back the new text. Names compare without regard to ASCII case.
 */
#include "settings/ini_file.h"

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/file_update.h"

#include <string_view>
#include <vector>

namespace {

// Permission bits given to UpdateFile: owner read and write, group and others read only.
constexpr mode_t kIniMode = 0644;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Blanks and tabs go from both ends, a carriage return only from the end; mixed trailing runs such
// as " \r " are removed in one pass.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; C0, C1 and F5 and above give 0 and fail at
        // once. For C3 A9, C3 gives n = 2, A9 & C0 is 80, and i advances by 2.
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        // A sequence cut off by the end of the text also fails.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The INI text as lines; every line keeps its exact bytes, so that a write
// changes only the line it is about.
class TIniText {
public:
    explicit TIniText(std::string_view contents) {
        // A byte-order mark forces UTF-8 and is stripped here; Text() puts it back in front.
        if (contents.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
            FBom = true;
            FUtf8 = true;
            contents.remove_prefix(kUtf8Bom.size());
        } else {
            // One invalid sequence anywhere makes every line be read through AnsiToUtf8 and
            // written through Utf8ToAnsi.
            FUtf8 = IsValidUtf8(contents);
        }
        const size_t firstLf = contents.find('\n');
        // Only the first line break counts: for "a\r\nb\n" every line is written back with "\r\n".
        // A file without any break keeps "\n".
        if (firstLf != std::string_view::npos && firstLf > 0 && contents[firstLf - 1] == '\r') FEol = "\r\n";
        bool inSection = false;
        // A final line break makes no empty last line, because i then equals the size. Empty
        // contents give no lines at all.
        for (size_t i = 0; i < contents.size();) {
            size_t end = contents.find('\n', i);
            if (end == std::string_view::npos) end = contents.size();
            std::string_view raw = contents.substr(i, end - i);
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            TLine line = Classify(std::string(raw));
            if (line.Kind == TLine::kSection) inSection = true;
            // Such lines are never found, listed or changed, but Text() writes them back
            // unchanged.
            if (line.Kind == TLine::kKey && !inSection) line.Kind = TLine::kOther; // keys before any section
            FLines.push_back(std::move(line));
            i = end + 1;
        }
    }

    std::string Text() const {
        std::string out = FBom ? std::string(kUtf8Bom) : std::string();
        // A break follows every line, so a last line that lacked one gains it.
        for (const TLine& l : FLines) out += l.Raw + FEol;
        return out;
    }

    // Index of the first line of the key in the first sections of that name, or -1.
    long FindKey(std::string_view section, std::string_view ident) const {
        // in turns on again at every header of that name, so the first match in file order across
        // all those sections is returned.
        bool in = false;
        for (size_t i = 0; i < FLines.size(); ++i) {
            const TLine& l = FLines[i];
            if (l.Kind == TLine::kSection) in = AsciiSameText(l.Name, section);
            else if (in && l.Kind == TLine::kKey && AsciiSameText(l.Name, ident)) return long(i);
        }
        return -1;
    }
    // i must be a non-negative result of FindKey on this same object.
    const std::string& ValueAt(long i) const { return FLines[size_t(i)].Value; }

    // Keys from every section of that name are listed in file order, each once, in its first
    // spelling.
    std::vector<std::string> KeyNames(std::string_view section) const {
        std::vector<std::string> names;
        bool in = false;
        for (const TLine& l : FLines) {
            if (l.Kind == TLine::kSection) in = AsciiSameText(l.Name, section);
            else if (in && l.Kind == TLine::kKey) AddUnique(names, l.Name);
        }
        return names;
    }

    bool HasSection(std::string_view section) const {
        for (const TLine& l : FLines)
            if (l.Kind == TLine::kSection && AsciiSameText(l.Name, section)) return true;
        return false;
    }

    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        for (const TLine& l : FLines)
            if (l.Kind == TLine::kSection) AddUnique(names, l.Name);
        return names;
    }

    // A replaced line keeps the stored spelling of the name but loses its spacing and quotes: "
    // Ver = '1.0'" becomes "Ver=1.1".
    void SetValue(const std::string& section, const std::string& ident, const std::string& value) {
        const long at = FindKey(section, ident);
        if (at >= 0) {
            FLines[size_t(at)] = Classify(Encode(FLines[size_t(at)].Name + "=" + value));
            return;
        }
        // After the last key of the first section of that name, or in a new
        // section at the end.
        long header = -1, insertAt = -1;
        // The scan ends at the first header after the match, and insertAt stops at that section's
        // last key. For [A], x=1, ;c, [B], header is 0 and insertAt is 1, so the new key goes
        // above ";c".
        for (size_t i = 0; i < FLines.size(); ++i) {
            const TLine& l = FLines[i];
            if (l.Kind == TLine::kSection) {
                if (header >= 0) break;
                if (AsciiSameText(l.Name, section)) header = insertAt = long(i);
            } else if (header >= 0 && l.Kind == TLine::kKey) {
                insertAt = long(i);
            }
        }
        if (header < 0) {
            // A blank line goes before the new header when the last line is not blank.
            if (!FLines.empty() && !Trim(FLines.back().Raw).empty()) FLines.push_back(Classify(""));
            FLines.push_back(Classify(Encode("[" + section + "]")));
            insertAt = long(FLines.size()) - 1;
        }
        // insertAt is the index of the line that the new key follows.
        FLines.insert(FLines.begin() + insertAt + 1, Classify(Encode(ident + "=" + value)));
    }

    bool RemoveKey(std::string_view section, std::string_view ident) {
        bool in = false, removed = false;
        // Matching keys are removed in every section of that name, not only the first. in carries
        // the current section from each header to the lines after it.
        std::erase_if(FLines, [&](const TLine& l) {
            if (l.Kind == TLine::kSection) in = AsciiSameText(l.Name, section);
            const bool drop = in && l.Kind == TLine::kKey && AsciiSameText(l.Name, ident);
            removed = removed || drop;
            return drop;
        });
        return removed;
    }

    // Removes every section of that name, from its header to the next one.
    bool RemoveSection(std::string_view section) {
        bool in = false, removed = false;
        // The header sets in, so it is dropped with its body. A header of another name clears in
        // and is kept, and lines before the first header always stay.
        std::erase_if(FLines, [&](const TLine& l) {
            if (l.Kind == TLine::kSection) in = AsciiSameText(l.Name, section);
            removed = removed || in;
            return in;
        });
        return removed;
    }

private:
    struct TLine {
        enum TKind { kOther, kSection, kKey } Kind = kOther;
        std::string Raw;   // the exact bytes, without the line break
        std::string Name;  // kSection, kKey: trimmed, as UTF-8
        std::string Value; // kKey: trimmed and unquoted, as UTF-8
    };

    // Matching works on the UTF-8 form, while Raw keeps the original bytes. Empty lines, lines
    // starting with ';' and damaged lines stay kOther.
    TLine Classify(std::string raw) const {
        TLine l;
        const std::string text = FUtf8 ? raw : AnsiToUtf8(raw);
        l.Raw = std::move(raw);
        const std::string_view t = Trim(text);
        if (t.empty() || t[0] == ';') return l;
        if (t[0] == '[') {
            // The last ']' closes the name, so "[a]b]x" gives the name "a]b"; text after it is
            // ignored.
            const size_t close = t.rfind(']');
            if (close == std::string_view::npos) return l; // damaged
            l.Kind = TLine::kSection;
            l.Name = std::string(Trim(t.substr(1, close - 1)));
            return l;
        }
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos || Trim(t.substr(0, eq)).empty()) return l; // damaged
        l.Kind = TLine::kKey;
        l.Name = std::string(Trim(t.substr(0, eq)));
        std::string_view v = Trim(t.substr(eq + 1));
        // Quotes are removed only in pairs of the same mark. A value opened with one mark and
        // closed with the other stays whole, and so does a lone quote mark.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        l.Value = std::string(v);
        return l;
    }

    // A new line in the file's own encoding; line breaks inside become blanks.
    std::string Encode(std::string text) const {
        for (char& c : text)
            if (c == '\r' || c == '\n') c = ' ';
        // Converted back so that the whole file stays in one encoding.
        return FUtf8 ? text : Utf8ToAnsi(text);
    }

    static void AddUnique(std::vector<std::string>& names, const std::string& name) {
        for (const std::string& n : names)
            if (AsciiSameText(n, name)) return;
        names.push_back(name);
    }

    std::vector<TLine> FLines;
    std::string FEol = "\n";
    bool FBom = false;
    bool FUtf8 = true;
};

TIniText LoadIni(const std::string& fileName) {
    std::string contents;
    ReadWholeFile(fileName, contents); // a missing or unreadable file reads as empty
    return TIniText(contents);
}

// strings is cleared first, so a missing section leaves it empty.
void FillStrings(TStrings& strings, const std::vector<std::string>& names) {
    strings.Clear();
    for (const std::string& n : names) strings.Add(n);
}

} // namespace

// The whole file is parsed on every call. A key with an empty value returns "", not def.
std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
    const TIniText ini = LoadIni(FileName());
    const long at = ini.FindKey(section, ident);
    return at >= 0 ? ini.ValueAt(at) : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    UpdateFile(FileName(), kIniMode, false, [&](std::string& contents, bool) {
        // The edit works on the contents handed to the callback, not on an earlier load.
        TIniText ini(contents);
        ini.SetValue(section, ident, value);
        contents = ini.Text();
        return true;
    });
}

void TIniFile::ReadSection(const std::string& section, TStrings& strings) const {
    FillStrings(strings, LoadIni(FileName()).KeyNames(section));
}

void TIniFile::ReadSections(TStrings& strings) const {
    FillStrings(strings, LoadIni(FileName()).SectionNames());
}

void TIniFile::EraseSection(const std::string& section) {
    // This read skips the write step when there is nothing to remove. The callback checks again on
    // its own contents and returns false when the section is gone.
    if (!LoadIni(FileName()).HasSection(section)) return;
    UpdateFile(FileName(), kIniMode, false, [&](std::string& contents, bool) {
        TIniText ini(contents);
        if (!ini.RemoveSection(section)) return false;
        contents = ini.Text();
        return true;
    });
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    // Same pattern as EraseSection: a read first, then a second check inside the callback.
    if (LoadIni(FileName()).FindKey(section, ident) < 0) return;
    UpdateFile(FileName(), kIniMode, false, [&](std::string& contents, bool) {
        TIniText ini(contents);
        if (!ini.RemoveKey(section, ident)) return false;
        contents = ini.Text();
        return true;
    });
}
