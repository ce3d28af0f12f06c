// TSysDir: the program's directory set. The root folder is the program
// file's folder; eight named folders derive from it, each of which a setting
// in section "System" can move. Every folder is a full path ending with "/".
//
// Resolution (SetRootPath), the registry store winning over the INI store:
//   Work    = root
//   System  = SYSDIR (registry, else INI), else Work + "Sys/"
//   SysDBF, MbDef, Jgb = DBFDIR, MBDIR, JGBDIR (registry, else INI), else System
//   Work    = WORKDIR (registry, else INI) when set
//   Tmp     = TMPDIR (registry, else INI), else Work + "Temp/"
//   SysGj   = GJDIR (registry only), else Work + "GJ/"
//   SysAns  = ANSDIR (registry only), else Work + "ANS/"
// then each gets a trailing "/" and is made a full path against the current
// folder at that moment, without "." and ".." parts. So the defaults of
// System, SysDBF, MbDef and Jgb stay below the program folder when WORKDIR
// moves the work folder, while Tmp, SysGj and SysAns follow it. A setting
// stored as an empty text counts as not set.
//
// Only the temporary folder is created (by GetTmp); writing a folder stores it
// unchanged. Reads and writes of the folders are not synchronised: resolve
// at start-up, before other threads use the set.
#pragma once

#include "settings/sys_ini.h"

#include <string>

class TSysDir {
public:
    // fn: the full path of the program file; the stores give the settings
    // and must outlive the set.
    TSysDir(const std::string& fn, TSysIni& ini, TRegSysIni& reg);

    const std::string& RootPath() const { return FRootPath; }
    // Sets the root and resolves every folder again.
    void SetRootPath(const std::string& value);

    const std::string& Work() const { return sWork; }
    void SetWork(const std::string& value) { sWork = value; }
    const std::string& System() const { return sSYS; }
    void SetSystem(const std::string& value) { sSYS = value; }
    const std::string& SysDBF() const { return sDBF; }
    void SetSysDBF(const std::string& value) { sDBF = value; }
    const std::string& MbDef() const { return sMB; }
    void SetMbDef(const std::string& value) { sMB = value; }
    const std::string& Jgb() const { return sJGB; }
    // The temporary folder, created with its missing parents at every read.
    std::string GetTmp() const;
    std::string Tmp() const { return GetTmp(); }
    const std::string& SysGj() const { return sGj; }
    const std::string& SysAns() const { return sAns; }

private:
    // The registry's value, else the INI file's, else "".
    std::string Setting(const char* key) const;

    TSysIni& FIni;
    TRegSysIni& FReg;
    std::string sWork, sSYS, sDBF, sMB, sJGB, sTmp, sGj, sAns;
    std::string FRootPath;
};
