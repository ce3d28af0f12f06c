// Whole-file reads and updates of small text files that several threads and
// processes share (the hive file, INI files).
//
// An update runs under an exclusive lock on the file's folder (flock, which
// holds between processes and between threads that each take it), reads the
// current content, lets the caller change it, writes the result to a new file
// in the same folder and renames it over the old one. Renaming rather than
// rewriting in place means a full disk or a power cut leaves either the old
// or the new file, never an empty or half-written one; readers therefore need
// no lock.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// Reads the whole file into contents. Returns 0, or the errno of the failure
// (ENOENT when the file does not exist); contents is then empty.
int ReadWholeFile(const std::string& fileName, std::string& contents);

// Changes a file as one step between processes. change(contents, exists) gets
// the current content (empty when the file does not exist) and returns
// whether it changed it; nothing is written when it did not. A new file gets
// newMode; an existing one keeps its mode. With createFolders, missing
// folders are created (mode 0700). Fails with EFOpenError when the existing
// file cannot be read, EFCreateError when it or its folder cannot be written;
// the old file is then untouched. Exceptions from change pass through.
void UpdateFile(const std::string& fileName, mode_t newMode, bool createFolders,
                const std::function<bool(std::string& contents, bool exists)>& change);
