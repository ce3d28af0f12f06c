/*
 * Maps the settings-file interface onto a registry hive. The object's file name is a key path,
 * each section a subkey below it, and each entry a named value in that subkey. Every call goes
 * straight to the hive with the composed path.
 */
#include "settings/reg_ini_file.h"

#include "platform/errors.h"

TRegIniFile::TRegIniFile(std::string key, TRegistryHive hive)
    : TCustomIniFile(std::move(key)), FHive(std::move(hive)) {
    try {
        if (!FHive.KeyExists(FileName())) FHive.CreateKey(FileName());
    } catch (const Exception&) {
        // A hive that cannot be written still reads.
    }
}

std::string TRegIniFile::SectionKey(const std::string& section) const {
    // Key "\A" and section "B" give "\A\B".
    return FileName() + "\\" + section;
}

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& def) const {
    const auto v = FHive.ReadValue(SectionKey(section), ident);
    if (!v) return def;
    // An integer value becomes its decimal text, 120 giving "120". Every other data type falls
    // back to def, as if missing.
    switch (v->DataType) {
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString:
        return v->Text;
    case TRegDataType::rdInteger:
        return std::to_string(v->Integer);
    default:
        return def;
    }
}

void TRegIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    FHive.WriteString(SectionKey(section), ident, value);
}

void TRegIniFile::ReadSection(const std::string& section, TStrings& strings) const {
    strings.Clear();
    for (const std::string& name : FHive.GetValueNames(SectionKey(section))) strings.Add(name);
}

void TRegIniFile::ReadSections(TStrings& strings) const {
    strings.Clear();
    for (const std::string& name : FHive.GetKeyNames(FileName())) strings.Add(name);
}

void TRegIniFile::EraseSection(const std::string& section) {
    FHive.DeleteKey(SectionKey(section));
}
