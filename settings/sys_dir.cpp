/*
 * Resolves the program's folder set from its root folder and the "System" settings, asking the
 * registry store first and the INI store second. The constructor resolves at once. The setters
 * later replace single folders without resolving again or expanding them.
 */
#include "settings/sys_dir.h"

#include "foundation/text/sys_utils.h"
#include "platform/file_name.h"

#include <filesystem>

namespace {

const char* const kSection = "System";

} // namespace

TSysDir::TSysDir(const std::string& fn, TSysIni& ini, TRegSysIni& reg) : FIni(ini), FReg(reg) {
    SetRootPath(FileFolderOf(fn));
}

std::string TSysDir::Setting(const char* key) const {
    std::string value = FReg.ReadString(kSection, key, "");
    if (value.empty()) value = FIni.ReadString(kSection, key, "");
    return value;
}

void TSysDir::SetRootPath(const std::string& value) {
    FRootPath = TSysUtils::AddBackslash(value);
    // Work starts as the root, so the System default lies below the program folder even when
    // WORKDIR changes Work afterwards.
    sWork = FRootPath;
    sSYS = Setting("SYSDIR");
    if (sSYS.empty()) sSYS = sWork + "Sys/";
    // These three default to the resolved System, so SYSDIR moves them as well.
    for (auto [folder, key] : {std::pair{&sDBF, "DBFDIR"}, std::pair{&sMB, "MBDIR"}, std::pair{&sJGB, "JGBDIR"}}) {
        *folder = Setting(key);
        if (folder->empty()) *folder = sSYS;
    }
    if (std::string work = Setting("WORKDIR"); !work.empty()) sWork = work;
    // The expanded work folder is the base for the Tmp, GJ and ANS defaults.
    const std::string work = TSysUtils::ExpandDir(sWork);
    sTmp = Setting("TMPDIR");
    if (sTmp.empty()) sTmp = work + "Temp/";
    // GJDIR and ANSDIR ask only the registry store, not Setting.
    sGj = FReg.ReadString(kSection, "GJDIR", "");
    if (sGj.empty()) sGj = work + "GJ/";
    sAns = FReg.ReadString(kSection, "ANSDIR", "");
    if (sAns.empty()) sAns = work + "ANS/";
    for (std::string* folder : {&sWork, &sSYS, &sDBF, &sMB, &sJGB, &sTmp, &sGj, &sAns})
        *folder = TSysUtils::ExpandDir(*folder);
}

std::string TSysDir::GetTmp() const {
    std::error_code ec; // a folder that cannot be made shows up when it is used
    std::filesystem::create_directories(sTmp, ec);
    return sTmp;
}
