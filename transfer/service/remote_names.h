// Names of remote files as clients send them: a user id, and a file name
// whose folders are separated by "\" ("Finished\<md5>_T3.dwg"). Both come
// from the network, so every place that turns them into storage checks them
// here first: nothing may reach outside the user's folder.
#pragma once

#include <string>
#include <vector>

// A user id names one folder: no separator, no drive colon, no control
// character, not "." or "..". The empty user id is allowed (no folder).
bool IsSafeUserId(const std::string& userId);

// A relative name inside the user's folder: not empty; no empty, "." or ".."
// part between separators ("\" or "/"); no ":" (drive letters, streams); no
// control character. For the empty user id the name must be a single part,
// since its files sit beside the user folders.
bool IsSafeRemoteName(const std::string& userId, const std::string& name);

// The parts of a name between its separators.
std::vector<std::string> SplitRemoteName(const std::string& name);
