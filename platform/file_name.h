// The parts of a file path: its folder, its name and its name without extension.
#pragma once

#include <string>

// The folder with its trailing "/" ("/p/a.exe" -> "/p/"); "" for a bare name.
inline std::string FileFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name after the last "/" ("/p/a.exe" -> "a.exe").
inline std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last extension ("/p/a.b.exe" -> "a.b"); a name that
// only starts with "." keeps it (".cfg").
inline std::string FileStemOf(const std::string& path) {
    std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}
