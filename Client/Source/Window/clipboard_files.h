// The lists of files that file managers put on the clipboard or drag onto a
// window: a URI list, and the "copy"/"cut" lists of the GNOME family of file
// managers (in their own format, or as text that names that format first).
#pragma once

#include <string>
#include <vector>

class QMimeData;

// The local files of the list, in order; empty when the data holds no file
// list (plain text only, remote addresses only, nothing).
std::vector<std::string> FileListFromMime(const QMimeData* data);
inline bool HasFileList(const QMimeData* data) {
    return !FileListFromMime(data).empty();
}
