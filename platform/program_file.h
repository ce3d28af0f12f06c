// The running program's own file and the files of modules loaded into it.
#pragma once

#include <string>

// Full path of the running program's file: the executable, unless a program
// file was set with SetProgramFileName.
std::string ProgramFileName();
// Sets the program file for the whole process (tests, or a launcher that
// runs the core on behalf of another program file). Call it at start-up,
// before other threads run; the empty text returns to the executable.
void SetProgramFileName(const std::string& fileName);
// The program's folder: the folder of ProgramFileName, ending with "/".
std::string ProgramDir();

// Full path of a shared object loaded into this process whose file name is
// name, or whose file name without its extensions is name ("libz" matches
// "libz.so.1"); the empty text when no loaded module matches.
std::string LoadedModuleFileName(const std::string& name);
