// TCustomIniFile: sections of named text values, with the typed reads and
// writes that every settings file shares. TIniFile (an INI file) and
// TRegIniFile (a registry key) supply the text operations.
#pragma once

#include "foundation/text/string_list.h"

#include <cstdint>
#include <string>

class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    // The value, or def when the section or key is missing.
    virtual std::string ReadString(const std::string& section, const std::string& ident,
                                   const std::string& def) const = 0;
    // Creates the section and key as needed; fails with the platform's file
    // error when the store cannot be written.
    virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value) = 0;
    // Names of the section's keys, and of all sections, replacing strings.
    virtual void ReadSection(const std::string& section, TStrings& strings) const = 0;
    virtual void ReadSections(TStrings& strings) const = 0;
    // Removes the section with all its keys.
    virtual void EraseSection(const std::string& section) = 0;

    // Decimal text, or "0x" and hexadecimal digits; other text gives def.
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    // Read as an integer (default 1 or 0), non-zero is true; written as 1 or 0.
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    // Text in the process's number format (its locale's decimal separator).
    // A missing key gives def; a value that is not a number fails with
    // EConvertError.
    double ReadFloat(const std::string& section, const std::string& ident, double def) const;
    void WriteFloat(const std::string& section, const std::string& ident, double value);
    // One "name=value" line per key of the section, in ReadSection's order.
    void ReadSectionValues(const std::string& section, TStrings& strings) const;

private:
    std::string FFileName;
};

// The integer in text as settings store it: optional sign and decimal
// digits, or "0x" / "$" and up to eight hexadecimal digits; false otherwise.
bool TryParseSettingInteger(const std::string& text, int32_t& value);
