// The registry of the current user: keys, subkeys and named values kept in a
// hive file in the ".reg" text form (REGEDIT4). The format is described in
// platform/hive_format.md.
//
// The hive lives at $VEXDRAW_REGISTRY when that is set, else at
// $XDG_CONFIG_HOME/Corvalen/HKCU.reg (~/.config when XDG_CONFIG_HOME is not
// set). Every read takes the file as it is at that moment, so a value written
// by one process is seen at once by every other; every write is one
// read-change-replace step under the hive folder's lock (platform/file_update.h),
// so concurrent writers of different values lose none. A damaged line is
// skipped by readers and kept unchanged by writers.
//
// Key paths are relative to HKEY_CURRENT_USER, their parts separated by "\"
// ("Software\Corvalen\VexdrawFile"); leading, trailing and doubled
// separators are ignored. Key and value names compare without regard to
// ASCII case. The object holds nothing but the file name: any thread may use
// it, and several objects may share one hive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegValue {
    TRegDataType DataType = TRegDataType::rdUnknown;
    std::string Text;           // rdString, rdExpandString (UTF-8)
    uint32_t Integer = 0;       // rdInteger (a DWORD)
    std::vector<uint8_t> Bytes; // rdBinary, rdUnknown: the raw data
};

class TRegistryHive {
public:
    // The hive file of the current user (see above).
    TRegistryHive();
    explicit TRegistryHive(std::string fileName);

    static std::string DefaultFileName();
    const std::string& FileName() const { return FFileName; }

    // Reads; a missing, unreadable or damaged hive reads as (partly) empty.
    bool KeyExists(const std::string& key) const;
    bool ValueExists(const std::string& key, const std::string& name) const;
    std::optional<TRegValue> ReadValue(const std::string& key, const std::string& name) const;
    // Names of the key's direct subkeys and of its values, in file order.
    std::vector<std::string> GetKeyNames(const std::string& key) const;
    std::vector<std::string> GetValueNames(const std::string& key) const;

    // Writes; each creates the key and its parents as needed. A hive that
    // cannot be read or replaced fails with EFOpenError / EFCreateError, and
    // the file stays as it was.
    void CreateKey(const std::string& key);
    void WriteString(const std::string& key, const std::string& name, const std::string& value);
    void WriteInteger(const std::string& key, const std::string& name, uint32_t value);
    // Remove a value, or a key with all its subkeys and values; false when
    // there was nothing to remove.
    bool DeleteValue(const std::string& key, const std::string& name);
    bool DeleteKey(const std::string& key);

private:
    std::string FFileName;
};
