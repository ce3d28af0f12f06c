// TRegIniFile: a registry key of the current user used as a settings file.
// A section is a subkey of the key (it may itself hold "\", as "System\Net"),
// a key is a named value in it. Values are written as strings; an integer
// (DWORD) value reads as its decimal text, other kinds as missing.
//
// Creating the object creates the key when it can (a failure is ignored:
// reads then give their defaults and writes report the error). Nothing is
// cached; every operation reads or updates the hive (platform/registry.h).
#pragma once

#include "platform/registry.h"
#include "settings/custom_ini_file.h"

class TRegIniFile : public TCustomIniFile {
public:
    // key: the key's path below HKEY_CURRENT_USER ("\Software\Corvalen\App").
    explicit TRegIniFile(std::string key, TRegistryHive hive = TRegistryHive());

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& def) const override;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
    // Value names of the section's subkey; subkey names of the key.
    void ReadSection(const std::string& section, TStrings& strings) const override;
    void ReadSections(TStrings& strings) const override;
    // Removes the subkey with everything below it.
    void EraseSection(const std::string& section) override;

    const TRegistryHive& Hive() const { return FHive; }

private:
    std::string SectionKey(const std::string& section) const;

    TRegistryHive FHive;
};
