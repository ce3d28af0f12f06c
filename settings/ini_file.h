// TIniFile: an INI file read and written as the Windows private-profile
// functions do. The format and its handling are described in
// settings/ini_format.md.
//
// Nothing is cached: every read takes the file as it is, every write is one
// read-change-replace step under the folder's lock (platform/file_update.h),
// so threads and processes sharing the file lose no value. A missing or
// unreadable file reads as empty. The object holds only the file name; any
// thread may use it.
#pragma once

#include "settings/custom_ini_file.h"

class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const override;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
    void ReadSection(const std::string& section, TStrings& strings) const override;
    void ReadSections(TStrings& strings) const override;
    void EraseSection(const std::string& section) override;
    // Removes the key; nothing happens when it is missing.
    void DeleteKey(const std::string& section, const std::string& ident);
};
