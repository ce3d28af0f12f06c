// Shows a file in the desktop's file manager with the file selected: asks
// the file manager over the session bus (org.freedesktop.FileManager1), and
// when none answers, opens the file's folder with the desktop's opener
// (xdg-open). Programs are started directly, never through a shell.
#pragma once

#include <string>

// False when neither way could be started.
bool ShowInFileManager(const std::string& fileName);
