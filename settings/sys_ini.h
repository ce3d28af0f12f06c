// The program's two settings stores with one interface: TSysIni, the INI file
// beside the program file ("<folder>/<name>.INI"), and TRegSysIni, the
// registry key "\Software\Corvalen\<name>" of the current user (<name>: the
// program file's name without extension).
//
// Both work without being opened: each operation opens the file or key,
// does its work and closes it again, unless the caller opened it with Open
// or OpenFile; then it uses that and leaves it open. Each store object has
// its own re-entrant lock (its monitor) that every read and write holds for
// its whole step, so threads sharing one store never interleave or share a
// temporarily opened file. A caller that opens a store explicitly must not
// share it with other threads while it is open.
#pragma once

#include "foundation/text/monitor.h"
#include "foundation/text/string_list.h"
#include "platform/registry.h"
#include "settings/ini_file.h"
#include "settings/reg_ini_file.h"

#include <cstdint>
#include <memory>
#include <string>

// A window's state as the window-state settings store it.
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

// The operations both stores share. The file or key behind them is made by
// the derived store.
class TSysIniBase {
public:
    virtual ~TSysIniBase() = default;
    TSysIniBase(const TSysIniBase&) = delete;
    TSysIniBase& operator=(const TSysIniBase&) = delete;

    const std::string& FileName() const { return IniFileName; }
    void SetFileName(const std::string& value) { IniFileName = value; }
    TMonitor& Monitor() { return FMonitor; }

    // Frees the open file or key, if any.
    void Close();

    // Every read returns its default v when the section or key is missing.
    std::string ReadString(const std::string& sect, const std::string& id, const std::string& v);
    void WriteString(const std::string& sect, const std::string& id, const std::string& v);
    // Stored and read unchanged, as ReadString / WriteString.
    std::string ReadEnString(const std::string& sect, const std::string& id, const std::string& v);
    void WriteEnString(const std::string& sect, const std::string& id, const std::string& v);
    // Decimal text; reading also takes "0x" and hexadecimal digits.
    int32_t ReadInteger(const std::string& sect, const std::string& id, int32_t v);
    void WriteInteger(const std::string& sect, const std::string& id, int32_t v);
    // Stored as the integer 1 or 0; any non-zero integer reads as true.
    bool ReadBoolean(const std::string& sect, const std::string& id, bool v);
    void WriteBoolean(const std::string& sect, const std::string& id, bool v);
    // Text in the process's number format; a stored text that is not a
    // number fails with EConvertError.
    double ReadReal(const std::string& sect, const std::string& id, double v);
    void WriteReal(const std::string& sect, const std::string& id, double v);
    // Section "WINSTATUS", key win: 0 normal, 1 maximised, 2 minimised; any
    // other stored value reads as normal.
    TWindowState ReadWindowState(const std::string& win);
    void WriteWindowState(const std::string& win, TWindowState stat);
    void EraseSection(const std::string& sect);
    // The names of the section's keys; "name=value" lines of the section; the
    // names of all sections. Each replaces the content of strings.
    void ReadSection(const std::string& section, TStrings& strings);
    void ReadSectionValues(const std::string& section, TStrings& strings);
    void ReadSections(TStrings& strings);

protected:
    // lockOpenClose: whether Open, OpenFile and Close take the lock.
    TSysIniBase(std::string fileName, bool lockOpenClose)
        : IniFileName(std::move(fileName)), FLockOpenClose(lockOpenClose) {}
    // Closes what is open, then opens fn.
    TCustomIniFile* OpenName(const std::string& fn);
    virtual std::unique_ptr<TCustomIniFile> NewFile(const std::string& fn) const = 0;

    std::unique_ptr<TCustomIniFile> ini; // the open file or key, or none
    std::string IniFileName;             // the store's own file or key

private:
    // Runs op on the open file, or on IniFileName opened for this step only,
    // under the store's lock.
    template <typename Op>
    decltype(auto) WithFile(Op&& op);

    TMonitor FMonitor;
    bool FLockOpenClose;
};

// The INI file beside the program. Open, OpenFile and Close take the lock.
class TSysIni : public TSysIniBase {
public:
    // From the running program's file (platform/program_file.h).
    TSysIni();
    // From the given program file: "/p/VexdrawFile" -> "/p/VexdrawFile.INI".
    explicit TSysIni(const std::string& programFile);
    ~TSysIni() override { Close(); }

    // Closes what is open, then opens the store's own file, or fn.
    TIniFile* Open();
    TIniFile* OpenFile(const std::string& fn);
    TIniFile* Ini() const { return static_cast<TIniFile*>(ini.get()); }

    static std::string IniFileNameOf(const std::string& programFile);

protected:
    std::unique_ptr<TCustomIniFile> NewFile(const std::string& fn) const override;
};

// The registry key of the current user. Opening creates the key; Open,
// OpenFile and Close do not take the lock.
class TRegSysIni : public TSysIniBase {
public:
    // From the running program's file, in the current user's hive.
    TRegSysIni();
    explicit TRegSysIni(const std::string& programFile, TRegistryHive hive = TRegistryHive());
    ~TRegSysIni() override { Close(); }

    // Closes what is open, then opens the store's own key, or the key fn.
    TRegIniFile* Open();
    TRegIniFile* OpenFile(const std::string& fn);
    // The open key, or none.
    TRegIniFile* Reg() const { return static_cast<TRegIniFile*>(ini.get()); }

    // "/p/VexdrawFile" -> "\Software\Corvalen\VexdrawFile".
    static std::string KeyNameOf(const std::string& programFile);

protected:
    std::unique_ptr<TCustomIniFile> NewFile(const std::string& fn) const override;

private:
    TRegistryHive FHive;
};
