/*
 * Implements the operations both settings stores share, over whatever file object the derived
 * store makes. TSysIni makes TIniFile objects, and TRegSysIni makes TRegIniFile objects on its
 * hive. Every read and write goes through WithFile, which takes the store's monitor. It then uses
 * the file opened by Open or OpenFile, or opens the store's own name for that one step and closes
 * it afterwards. Window states are kept as small integers in one section.
 */
#include "settings/sys_ini.h"

#include "platform/file_name.h"
#include "platform/program_file.h"

namespace {

const char* const kWindowSection = "WINSTATUS";

} // namespace

// --- the shared operations ---------------------------------------------------

template <typename Op>
decltype(auto) TSysIniBase::WithFile(Op&& op) {
    // The lock covers the open, the operation and the close, so no other thread sees ini set by a
    // temporary open. For the INI store, OpenName and Close take the same monitor again while it
    // is held here.
    return DoLocked(FMonitor, [&]() -> decltype(auto) {
        // An explicitly opened file is used as it is and stays open.
        if (ini) return op(*ini);
        OpenName(IniFileName);
        // Closed again on every path, also when op fails.
        struct TCloser {
            TSysIniBase* Store;
            ~TCloser() { Store->Close(); }
        } closer{this};
        return op(*ini);
    });
}

// The old file is freed before the new one is made, so at most one is alive. If NewFile throws,
// ini stays empty.
TCustomIniFile* TSysIniBase::OpenName(const std::string& fn) {
    auto open = [&] {
        ini.reset();
        ini = NewFile(fn);
        return ini.get();
    };
    return FLockOpenClose ? DoLocked(FMonitor, open) : open();
}

void TSysIniBase::Close() {
    if (FLockOpenClose) DoLocked(FMonitor, [&] { ini.reset(); });
    else ini.reset();
}

std::string TSysIniBase::ReadString(const std::string& sect, const std::string& id, const std::string& v) {
    return WithFile([&](TCustomIniFile& f) { return f.ReadString(sect, id, v); });
}

void TSysIniBase::WriteString(const std::string& sect, const std::string& id, const std::string& v) {
    WithFile([&](TCustomIniFile& f) { f.WriteString(sect, id, v); });
}

std::string TSysIniBase::ReadEnString(const std::string& sect, const std::string& id, const std::string& v) {
    return ReadString(sect, id, v);
}

void TSysIniBase::WriteEnString(const std::string& sect, const std::string& id, const std::string& v) {
    WriteString(sect, id, v);
}

int32_t TSysIniBase::ReadInteger(const std::string& sect, const std::string& id, int32_t v) {
    return WithFile([&](TCustomIniFile& f) { return f.ReadInteger(sect, id, v); });
}

void TSysIniBase::WriteInteger(const std::string& sect, const std::string& id, int32_t v) {
    WithFile([&](TCustomIniFile& f) { f.WriteInteger(sect, id, v); });
}

bool TSysIniBase::ReadBoolean(const std::string& sect, const std::string& id, bool v) {
    return WithFile([&](TCustomIniFile& f) { return f.ReadBool(sect, id, v); });
}

void TSysIniBase::WriteBoolean(const std::string& sect, const std::string& id, bool v) {
    WithFile([&](TCustomIniFile& f) { f.WriteBool(sect, id, v); });
}

double TSysIniBase::ReadReal(const std::string& sect, const std::string& id, double v) {
    return WithFile([&](TCustomIniFile& f) { return f.ReadFloat(sect, id, v); });
}

void TSysIniBase::WriteReal(const std::string& sect, const std::string& id, double v) {
    WithFile([&](TCustomIniFile& f) { f.WriteFloat(sect, id, v); });
}

// The window-state operations hold the lock only through the read or write
// they make.
TWindowState TSysIniBase::ReadWindowState(const std::string& win) {
    // A missing key reads as 0, so it gives wsNormal, and so does any other number, 3 for example.
    switch (ReadInteger(kWindowSection, win, 0)) {
    case 1:
        return TWindowState::wsMaximized;
    case 2:
        return TWindowState::wsMinimized;
    default:
        return TWindowState::wsNormal;
    }
}

void TSysIniBase::WriteWindowState(const std::string& win, TWindowState stat) {
    // wsNormal is stored as 0.
    const int32_t stored = stat == TWindowState::wsMaximized ? 1 : stat == TWindowState::wsMinimized ? 2 : 0;
    WriteInteger(kWindowSection, win, stored);
}

void TSysIniBase::EraseSection(const std::string& sect) {
    WithFile([&](TCustomIniFile& f) { f.EraseSection(sect); });
}

void TSysIniBase::ReadSection(const std::string& section, TStrings& strings) {
    WithFile([&](TCustomIniFile& f) { f.ReadSection(section, strings); });
}

void TSysIniBase::ReadSectionValues(const std::string& section, TStrings& strings) {
    WithFile([&](TCustomIniFile& f) { f.ReadSectionValues(section, strings); });
}

void TSysIniBase::ReadSections(TStrings& strings) {
    WithFile([&](TCustomIniFile& f) { f.ReadSections(strings); });
}

// --- the INI store -----------------------------------------------------------

TSysIni::TSysIni() : TSysIni(ProgramFileName()) {}

TSysIni::TSysIni(const std::string& programFile) : TSysIniBase(IniFileNameOf(programFile), true) {}

std::string TSysIni::IniFileNameOf(const std::string& programFile) {
    // "/p/app" gives "/p/app.INI"; the extension is always upper case.
    return FileFolderOf(programFile) + FileStemOf(programFile) + ".INI";
}

TIniFile* TSysIni::Open() {
    // The cast holds because this class's NewFile makes only TIniFile objects.
    return static_cast<TIniFile*>(OpenName(IniFileName));
}

TIniFile* TSysIni::OpenFile(const std::string& fn) {
    return static_cast<TIniFile*>(OpenName(fn));
}

std::unique_ptr<TCustomIniFile> TSysIni::NewFile(const std::string& fn) const {
    return std::make_unique<TIniFile>(fn);
}

// --- the registry store --------------------------------------------------------

TRegSysIni::TRegSysIni() : TRegSysIni(ProgramFileName()) {}

TRegSysIni::TRegSysIni(const std::string& programFile, TRegistryHive hive)
    : TSysIniBase(KeyNameOf(programFile), false), FHive(std::move(hive)) {}

std::string TRegSysIni::KeyNameOf(const std::string& programFile) {
    // The key path is a fixed prefix followed by the program file's stem.
    return "\\Software\\Corvalen\\" + FileStemOf(programFile);
}

TRegIniFile* TRegSysIni::Open() {
    return static_cast<TRegIniFile*>(OpenName(IniFileName));
}

TRegIniFile* TRegSysIni::OpenFile(const std::string& fn) {
    return static_cast<TRegIniFile*>(OpenName(fn));
}

std::unique_ptr<TCustomIniFile> TRegSysIni::NewFile(const std::string& fn) const {
    // Each key object receives its own copy of FHive, since the constructor takes the hive by
    // value.
    return std::make_unique<TRegIniFile>(fn, FHive);
}
