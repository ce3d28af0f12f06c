/*
 * Reports the program file, which is either a name set for the whole process or the executable
 * named by /proc/self/exe. It also finds the files of loaded shared objects by walking the dynamic
 * linker's list of modules.
 */
#include "platform/program_file.h"

#include "platform/file_name.h"

#include <limits.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex gLock;
std::string gProgramFile; // guarded by gLock; empty: the executable

std::string ExecutablePath() {
    char buf[PATH_MAX];
    // readlink does not add a terminating zero, so the string is built from the returned length; a
    // failure gives the empty text.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

} // namespace

std::string ProgramFileName() {
    {
        std::lock_guard g(gLock);
        // The name is copied out under the lock, and the lock is released before ExecutablePath
        // runs.
        if (!gProgramFile.empty()) return gProgramFile;
    }
    return ExecutablePath();
}

void SetProgramFileName(const std::string& fileName) {
    std::lock_guard g(gLock);
    gProgramFile = fileName;
}

std::string ProgramDir() {
    return FileFolderOf(ProgramFileName());
}

std::string LoadedModuleFileName(const std::string& name) {
    if (name.empty()) return {};
    // Carries the wanted name in and the match out through the callback's void pointer.
    struct Search {
        const std::string* Name;
        std::string Found;
    } search{&name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            // Entries without a name are passed over.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            const std::string path = info->dlpi_name;
            const std::string base = FileNameOf(path);
            // The second test cuts the name at its first ".": "libz.so.1" -> "libz". Returning 1
            // stops the walk, so the first match in the linker's order wins.
            if (base == *s->Name || base.substr(0, base.find('.')) == *s->Name) {
                s->Found = path;
                return 1;
            }
            return 0;
        },
        &search);
    return search.Found;
}
