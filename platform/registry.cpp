/*
 * Keeps a per-user registry hive as a text file in the regedit format and answers reads and writes
 * against it. THiveText splits the file into logical lines and marks each header below
 * HKEY_CURRENT_USER and each value line within such a key. When it writes back, every line it did
 * not change keeps its exact text. Reads load the file anew without a lock. Writes go through
 * UpdateFile, which reparses the current content under the folder lock, edits it and replaces the
 * file. Key paths are normalized with NormalizeKey before any lookup.
 */
#include "platform/registry.h"

#include "platform/ascii.h"
#include "platform/file_update.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
// Applies only when a write creates the hive; an existing hive keeps its own mode.
constexpr mode_t kHiveMode = 0600;

// Removes spaces, tabs and "\r", so CRLF lines compare like LF lines; "\n" is kept.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "\a\\b\" -> "a\b": the parts of a key path without empty ones.
std::string NormalizeKey(std::string_view key) {
    std::string out;
    size_t i = 0;
    // Running i up to key.size() lets the last part be taken; the parts of "\a\\b\" are "", "a",
    // "", "b", "", and only the non-empty ones are joined. An empty key gives "".
    while (i <= key.size()) {
        const size_t end = std::min(key.find('\\', i), key.size());
        if (end > i) {
            if (!out.empty()) out += '\\';
            out.append(key.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Lowering first lets upper-case hex digits through.
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A quoted text at s[pos] == '"', with the escapes \\ and \"; pos ends
// after the closing quote. False when the quote is not closed.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        // A backslash escapes whatever byte follows it, not only "\" and the quote; a backslash
        // that is the last byte is kept, and the text then fails as not closed.
        if (s[pos] == '\\' && pos + 1 < s.size()) {
            out += s[++pos];
        } else if (s[pos] == '"') {
            ++pos;
            return true;
        } else {
            out += s[pos];
        }
    }
    return false;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Escapes exactly the two bytes that ParseQuoted unescapes, so Quote and ParseQuoted
        // round-trip any text.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// The data after "hex" or "hex(N)": comma-separated bytes, possibly over
// several lines joined by "\" and a line break.
bool ParseHexData(std::string_view s, size_t pos, int type, TRegValue& v) {
    std::vector<uint8_t> bytes;
    int digits = 0, cur = 0;
    // Whitespace and "\" are skipped anywhere, which folds continuation lines into one list. A
    // byte may have one or two digits; a third digit or an empty item between commas rejects the
    // data. "01,ff" -> {0x01, 0xff}.
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\\') {
            continue;
        } else if (c == ',') {
            if (digits == 0) return false;
            bytes.push_back(uint8_t(cur));
            digits = cur = 0;
        } else {
            const int d = HexDigit(c);
            if (d < 0 || digits == 2) return false;
            cur = cur * 16 + d;
            ++digits;
        }
    }
    if (digits > 0) bytes.push_back(uint8_t(cur));
    // Type 1 or 2 is text cut at its first zero byte, 4 is a little-endian dword of exactly 4
    // bytes (01,00,00,00 -> 1), and 0 or 3 is binary. Any other type, or a dword of the wrong
    // length, is kept as rdUnknown with its bytes.
    switch (type) {
    case 1:
    case 2: {
        size_t len = 0;
        while (len < bytes.size() && bytes[len] != 0) ++len;
        v.DataType = type == 1 ? TRegDataType::rdString : TRegDataType::rdExpandString;
        v.Text.assign(reinterpret_cast<const char*>(bytes.data()), len);
        return true;
    }
    case 4:
        if (bytes.size() != 4) break;
        v.DataType = TRegDataType::rdInteger;
        v.Integer = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        return true;
    case 0:
    case 3:
        v.DataType = TRegDataType::rdBinary;
        v.Bytes = std::move(bytes);
        return true;
    default:
        break;
    }
    v.DataType = TRegDataType::rdUnknown;
    v.Bytes = std::move(bytes);
    return true;
}

// One value line: @=data or "name"=data. False for anything else.
bool ParseValueLine(std::string_view s, std::string& name, TRegValue& v) {
    s = Trim(s);
    size_t pos = 0;
    name.clear();
    if (s.empty()) return false;
    // "@" leaves name empty, which is how the default value is named.
    if (s[0] == '@') {
        pos = 1;
    } else if (s[0] == '"') {
        if (!ParseQuoted(s, pos, name)) return false;
    } else {
        return false;
    }
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size() || s[pos] != '=') return false;
    ++pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    const std::string_view data = s.substr(pos);
    // Resetting clears fields left from an earlier parse into the same TRegValue.
    v = TRegValue{};
    if (!data.empty() && data[0] == '"') {
        size_t p = 0;
        // Anything after the closing quote other than whitespace rejects the line.
        if (!ParseQuoted(data, p, v.Text) || !Trim(data.substr(p)).empty()) return false;
        v.DataType = TRegDataType::rdString;
        return true;
    }
    if (AsciiStartsText("dword:", data)) {
        const std::string_view digits = Trim(data.substr(6));
        // At most 8 hex digits, so n cannot overflow 32 bits.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            n = n * 16 + uint32_t(d);
        }
        v.DataType = TRegDataType::rdInteger;
        v.Integer = n;
        return true;
    }
    if (AsciiStartsText("hex", data)) {
        // Plain "hex:" means type 3. "hex(N):" reads N as hex with at most 8 digits, and "hex()"
        // is rejected.
        size_t p = 3;
        int type = 3;
        if (p < data.size() && data[p] == '(') {
            type = 0;
            size_t q = p + 1;
            for (; q < data.size() && data[q] != ')'; ++q) {
                const int d = HexDigit(data[q]);
                if (d < 0 || q - p > 8) return false;
                type = type * 16 + d;
            }
            if (q >= data.size() || q == p + 1) return false;
            p = q + 1;
        }
        if (p >= data.size() || data[p] != ':') return false;
        return ParseHexData(data, p + 1, type, v);
    }
    return false;
}

std::string FormatValueLine(const std::string& name, const TRegValue& v) {
    std::string line = name.empty() ? std::string("@") : Quote(name);
    line += '=';
    // Written as 8 lower-case hex digits: 255 -> "dword:000000ff". Any other data type is written
    // from its Text.
    if (v.DataType == TRegDataType::rdInteger) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(v.Integer));
        return line + buf;
    }
    // A text with a control byte is written as hex(1): "a\nb" -> hex(1):61,0a,62,00, which
    // ParseHexData reads back as the same text.
    bool plain = true;
    for (unsigned char c : v.Text)
        if (c < 0x20 || c == 0x7F) plain = false;
    if (plain) return line + Quote(v.Text);
    // Line breaks and other control characters cannot stand between quotes:
    // the text's bytes with a terminating zero, as hex(1).
    line += "hex(1):";
    char buf[4];
    for (unsigned char c : v.Text) {
        std::snprintf(buf, sizeof buf, "%02x,", unsigned(c));
        line += buf;
    }
    return line + "00";
}

// The hive text as logical lines; every line keeps its exact text, so that
// writing the hive back changes only the lines a write is about.
class THiveText {
public:
    // The whole file takes the line ending of its first line: CRLF when the first "\n" follows
    // "\r". A final "\n" adds no empty line, so "a\nb\n" splits into "a" and "b" and Text rebuilds
    // the same bytes.
    explicit THiveText(std::string_view contents) {
        const size_t firstLf = contents.find('\n');
        if (firstLf != std::string_view::npos && firstLf > 0 && contents[firstLf - 1] == '\r') FEol = "\r\n";
        std::vector<std::string_view> phys;
        for (size_t i = 0; i < contents.size();) {
            size_t end = contents.find('\n', i);
            if (end == std::string_view::npos) end = contents.size();
            std::string_view line = contents.substr(i, end - i);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            phys.push_back(line);
            i = end + 1;
        }
        std::string currentKey;
        // Values count only below a header of this root; lines under other roots stay kOther and
        // are written back untouched.
        bool inOwnKey = false;
        for (size_t i = 0; i < phys.size(); ++i) {
            TLine l;
            l.Raw = std::string(phys[i]);
            const std::string_view t = Trim(phys[i]);
            if (!t.empty() && t[0] == '[') {
                l.Kind = TLine::kHeader;
                inOwnKey = ParseHeader(t, currentKey);
                l.OwnRoot = inOwnKey;
                l.Key = currentKey;
            } else if (!t.empty() && (t[0] == '"' || t[0] == '@')) {
                // The joined text uses "\n" for parsing, while Raw keeps the file's own line
                // ending.
                std::string logical = std::string(phys[i]);
                // A hex value goes on over lines that end with "\".
                if (t.back() == '\\' && logical.find("=hex") != std::string::npos) {
                    // Continuation goes on while the last joined line ends with "\", and stops at
                    // the end of the file.
                    while (i + 1 < phys.size() && !Trim(logical).empty() && Trim(logical).back() == '\\') {
                        ++i;
                        logical += '\n';
                        logical.append(phys[i]);
                        l.Raw += FEol;
                        l.Raw.append(phys[i]);
                    }
                }
                // A value line that does not parse stays kOther: it is kept in the text but is
                // invisible to reads.
                if (inOwnKey && ParseValueLine(logical, l.Name, l.Value)) {
                    l.Kind = TLine::kValue;
                    l.Key = currentKey;
                }
            }
            FLines.push_back(std::move(l));
        }
    }

    std::string Text() const {
        std::string out;
        // Every line, the last included, gets the line ending, so a file without a final line
        // break gains one.
        for (const TLine& l : FLines) out += l.Raw + FEol;
        return out;
    }

    bool HasHeader(const std::string& key) const {
        for (const TLine& l : FLines)
            if (l.Kind == TLine::kHeader && l.OwnRoot && AsciiSameText(l.Key, key)) return true;
        return false;
    }

    bool KeyExists(const std::string& key) const {
        // The empty key is the root, which always exists. Any header at or below the key also
        // makes it exist: "[HKEY_CURRENT_USER\a\b]" alone makes "a" exist.
        if (key.empty()) return true;
        for (const TLine& l : FLines)
            if (l.Kind == TLine::kHeader && l.OwnRoot && IsAtOrBelow(l.Key, key)) return true;
        return false;
    }

    // Index of the last line that holds the value, or -1.
    long FindValue(const std::string& key, const std::string& name) const {
        // A value may appear more than once; the last line wins, and SetValue replaces only that
        // line.
        long found = -1;
        for (size_t i = 0; i < FLines.size(); ++i)
            if (FLines[i].Kind == TLine::kValue && AsciiSameText(FLines[i].Key, key) && AsciiSameText(FLines[i].Name, name))
                found = long(i);
        return found;
    }
    const TRegValue& ValueAt(long i) const { return FLines[size_t(i)].Value; }

    // Collects the first part after key of each header below it: for "a", headers "a\b\c" and
    // "a\d" give "b" and "d". The root key "" lists the top-level parts.
    std::vector<std::string> KeyNames(const std::string& key) const {
        std::vector<std::string> names;
        for (const TLine& l : FLines) {
            if (l.Kind != TLine::kHeader || !l.OwnRoot || l.Key.empty()) continue;
            std::string_view rest = l.Key;
            if (!key.empty()) {
                // A header of the key itself has the same length and adds no name.
                if (!IsAtOrBelow(l.Key, key) || l.Key.size() == key.size()) continue;
                rest.remove_prefix(key.size() + 1);
            }
            AddUnique(names, std::string(rest.substr(0, rest.find('\\'))));
        }
        return names;
    }

    std::vector<std::string> ValueNames(const std::string& key) const {
        std::vector<std::string> names;
        for (const TLine& l : FLines)
            if (l.Kind == TLine::kValue && AsciiSameText(l.Key, key)) AddUnique(names, l.Name);
        return names;
    }

    // Adds a header for the key and for each missing parent; true when any.
    bool EnsureKey(const std::string& key) {
        // Walks the prefixes "a", then "a\b", and so on, so parents come before children; the key
        // "" checks only the root header. An empty hive first gets the "REGEDIT4" line, and each
        // new header follows a blank line.
        bool changed = false;
        if (FLines.empty()) {
            FLines.push_back(TLine::Make(TLine::kOther, "REGEDIT4"));
            changed = true;
        }
        for (size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
            const std::string part = key.substr(0, end);
            if (!HasHeader(part)) {
                if (!Trim(FLines.back().Raw).empty()) FLines.push_back(TLine::Make(TLine::kOther, ""));
                TLine h = TLine::Make(TLine::kHeader, "[" + std::string(kRoot) + (part.empty() ? "" : "\\" + part) + "]");
                h.OwnRoot = true;
                h.Key = part;
                FLines.push_back(std::move(h));
                changed = true;
            }
            if (end == std::string::npos) break;
        }
        return changed;
    }

    // Replaces the value's line, or adds one after the key's last value.
    void SetValue(const std::string& key, const std::string& name, const TRegValue& v) {
        // An existing value is replaced in place, at the line FindValue returns.
        const long at = FindValue(key, name);
        // A value that exists keeps the letter case of its name.
        const std::string& kept = at >= 0 ? FLines[size_t(at)].Name : name;
        TLine line = TLine::Make(TLine::kValue, FormatValueLine(kept, v));
        line.Key = key;
        line.Name = kept;
        line.Value = v;
        if (at >= 0) {
            FLines[size_t(at)] = std::move(line);
            return;
        }
        EnsureKey(key);
        // The key's last header is used. The new line goes after that block's last non-blank line,
        // so it comes before trailing blank lines and the next header: with the header at 3, a
        // value at 4 and a blank at 5, it is inserted at 5.
        size_t header = 0;
        for (size_t i = 0; i < FLines.size(); ++i)
            if (FLines[i].Kind == TLine::kHeader && FLines[i].OwnRoot && AsciiSameText(FLines[i].Key, key)) header = i;
        size_t insertAt = header + 1;
        for (size_t i = header + 1; i < FLines.size() && FLines[i].Kind != TLine::kHeader; ++i)
            if (!Trim(FLines[i].Raw).empty()) insertAt = i + 1;
        FLines.insert(FLines.begin() + long(insertAt), std::move(line));
    }

    bool RemoveValue(const std::string& key, const std::string& name) {
        const size_t before = FLines.size();
        // Every duplicate line of the value is removed.
        std::erase_if(FLines, [&](const TLine& l) {
            return l.Kind == TLine::kValue && AsciiSameText(l.Key, key) && AsciiSameText(l.Name, name);
        });
        return FLines.size() != before;
    }

    // Removes every block of the key and of its subkeys, up to the next header.
    bool RemoveKey(const std::string& key) {
        std::vector<TLine> kept;
        bool dropping = false, changed = false;
        for (TLine& l : FLines) {
            // Each header decides again whether its block is dropped. Lines before the first
            // header and blocks of other roots are always kept. An empty key would match every
            // header of this root, so DeleteKey refuses it.
            if (l.Kind == TLine::kHeader) dropping = l.OwnRoot && IsAtOrBelow(l.Key, key);
            if (dropping) {
                changed = true;
                continue;
            }
            kept.push_back(std::move(l));
        }
        FLines = std::move(kept);
        return changed;
    }

private:
    struct TLine {
        enum TKind { kOther, kHeader, kValue } Kind = kOther;
        std::string Raw;      // the exact text, physical lines joined by the file's line break
        bool OwnRoot = false; // Header: below HKEY_CURRENT_USER and well formed
        std::string Key;      // Header, Value: the key path
        std::string Name;     // Value: its name ("" for the default value "@")
        TRegValue Value;      // Value

        static TLine Make(TKind kind, std::string raw) {
            TLine l;
            l.Kind = kind;
            l.Raw = std::move(raw);
            return l;
        }
    };

    // "[HKEY_CURRENT_USER\a\b]" sets key to "a\b" and returns true; a header
    // of another root, a deletion header or a malformed one returns false.
    static bool ParseHeader(std::string_view t, std::string& key) {
        key.clear();
        // t is trimmed and starts with "[". A deletion header such as "[-HKEY_CURRENT_USER\a]" has
        // the root "-HKEY_CURRENT_USER", which does not match.
        if (t.size() < 2 || t.back() != ']') return false;
        const std::string_view inner = t.substr(1, t.size() - 2);
        const std::string_view root = inner.substr(0, inner.find('\\'));
        if (!AsciiSameText(root, kRoot)) return false;
        // What follows the root is empty or starts with "\", and NormalizeKey drops that leading
        // empty part.
        key = NormalizeKey(inner.substr(root.size()));
        return true;
    }

    static bool IsAtOrBelow(const std::string& path, const std::string& key) {
        if (key.empty()) return true;
        // The next byte must be "\" or the end: "a\b" is below "a", while "ab" is not.
        return AsciiStartsText(key, path) && (path.size() == key.size() || path[key.size()] == '\\');
    }

    static void AddUnique(std::vector<std::string>& names, std::string name) {
        // The first spelling seen is kept; later names that differ only in case are left out.
        for (const std::string& n : names)
            if (AsciiSameText(n, name)) return;
        names.push_back(std::move(name));
    }

    std::vector<TLine> FLines;
    std::string FEol = "\n";
};

THiveText LoadHive(const std::string& fileName) {
    std::string contents;
    ReadWholeFile(fileName, contents); // an unreadable hive reads as empty
    return THiveText(contents);
}

void WriteHiveValue(const std::string& fileName, const std::string& key, const std::string& name,
                    const TRegValue& v) {
    // The exists flag is ignored: a missing hive has empty contents, and SetValue builds a new
    // hive from them.
    UpdateFile(fileName, kHiveMode, true, [&](std::string& contents, bool) {
        THiveText hive(contents);
        hive.SetValue(key, name, v);
        contents = hive.Text();
        return true;
    });
}

std::string HomeDir() {
    // Falls back from HOME to the password entry and, when neither is usable, to "/tmp".
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

} // namespace

TRegistryHive::TRegistryHive() : FFileName(DefaultFileName()) {}

TRegistryHive::TRegistryHive(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TRegistryHive::DefaultFileName() {
    // An environment variable set to a non-empty value overrides the whole path; XDG_CONFIG_HOME
    // counts only when it is absolute.
    if (const char* env = std::getenv("VEXDRAW_REGISTRY"); env && *env) return env;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
    else config = HomeDir() + "/.config";
    return config + "/Corvalen/HKCU.reg";
}

bool TRegistryHive::KeyExists(const std::string& key) const {
    return LoadHive(FFileName).KeyExists(NormalizeKey(key));
}

bool TRegistryHive::ValueExists(const std::string& key, const std::string& name) const {
    return LoadHive(FFileName).FindValue(NormalizeKey(key), name) >= 0;
}

std::optional<TRegValue> TRegistryHive::ReadValue(const std::string& key, const std::string& name) const {
    const THiveText hive = LoadHive(FFileName);
    const long at = hive.FindValue(NormalizeKey(key), name);
    if (at < 0) return std::nullopt;
    // Returns a copy, since the parsed hive is dropped when the function returns.
    return hive.ValueAt(at);
}

std::vector<std::string> TRegistryHive::GetKeyNames(const std::string& key) const {
    return LoadHive(FFileName).KeyNames(NormalizeKey(key));
}

std::vector<std::string> TRegistryHive::GetValueNames(const std::string& key) const {
    return LoadHive(FFileName).ValueNames(NormalizeKey(key));
}

void TRegistryHive::CreateKey(const std::string& key) {
    const std::string k = NormalizeKey(key);
    UpdateFile(FFileName, kHiveMode, true, [&](std::string& contents, bool) {
        THiveText hive(contents);
        // Returning false when every header already exists skips the write; a missing or empty
        // hive always changes, because the "REGEDIT4" line is added.
        if (!hive.EnsureKey(k)) return false;
        contents = hive.Text();
        return true;
    });
}

void TRegistryHive::WriteString(const std::string& key, const std::string& name, const std::string& value) {
    TRegValue v;
    v.DataType = TRegDataType::rdString;
    v.Text = value;
    WriteHiveValue(FFileName, NormalizeKey(key), name, v);
}

void TRegistryHive::WriteInteger(const std::string& key, const std::string& name, uint32_t value) {
    TRegValue v;
    v.DataType = TRegDataType::rdInteger;
    v.Integer = value;
    WriteHiveValue(FFileName, NormalizeKey(key), name, v);
}

bool TRegistryHive::DeleteValue(const std::string& key, const std::string& name) {
    const std::string k = NormalizeKey(key);
    // The lock-free check avoids taking the lock when there is nothing to delete. The deletion
    // checks again under the lock, because another process may change the file between the two
    // steps.
    if (LoadHive(FFileName).FindValue(k, name) < 0) return false;
    bool removed = false;
    UpdateFile(FFileName, kHiveMode, false, [&](std::string& contents, bool exists) {
        // A hive that disappeared meanwhile is left alone; createFolders is false, so no folder is
        // made for it.
        if (!exists) return false;
        THiveText hive(contents);
        removed = hive.RemoveValue(k, name);
        if (removed) contents = hive.Text();
        return removed;
    });
    return removed;
}

bool TRegistryHive::DeleteKey(const std::string& key) {
    const std::string k = NormalizeKey(key);
    // The empty key is the root and is never deleted.
    if (k.empty() || !LoadHive(FFileName).KeyExists(k)) return false;
    bool removed = false;
    UpdateFile(FFileName, kHiveMode, false, [&](std::string& contents, bool exists) {
        if (!exists) return false;
        THiveText hive(contents);
        removed = hive.RemoveKey(k);
        if (removed) contents = hive.Text();
        return removed;
    });
    return removed;
}
