// Shows a file in the desktop's file manager with the file selected: asks
// the file manager over the session bus (org.freedesktop.FileManager1), and
// when none answers, opens the file's folder with the desktop's opener
// (xdg-open). Programs are started directly, never through a shell.
#pragma once

#include <functional>
#include <string>

enum class TShowFileResult { sfFileManager, sfFolderOpened, sfFailed };

// Returns at once; the answer of the bus is awaited by the event loop, so the
// window never freezes while a file manager starts. done, if given, learns
// on the main thread which way worked.
void ShowInFileManager(const std::string& fileName, std::function<void(TShowFileResult)> done = {});
