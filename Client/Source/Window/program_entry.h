// The program's entry: the process-wide objects, the command line, one
// instance per desktop. A first start opens the main window; a later start
// hands its drawing to the running instance (or asks it to quit with "/Q")
// and ends without a window of its own.
#pragma once

#include "Client/Source/Window/main_window.h"
#include "platform/desktop.h"

#include <string>

struct TCommandLine {
    bool Quit = false; // "/Q" in any case
    std::string Path;  // the drawing to add; empty when none
};

// Only the first argument counts. A relative path is taken from the current
// folder, since the running instance that may receive it has another one.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

// A title of the client's main window: the application title alone, or
// followed by " V" and a version.
bool IsApplicationTitle(const std::string& title);
// The running instance's main window on this desktop; 0 when none.
TDesktopHandle FindRunningInstance();

// What a release adds to the window: the hint panel (1.0.0.13 only).
struct TReleaseParts {
    THintPanelFactory HintPanel;
    // Runs before the application object is made (what the panel needs then).
    std::function<void()> BeforeApplication;
};

// The whole program. Returns the exit code: 0, or 1 when a window is
// needed and there is no display to show it on.
int RunVexdrawFile(int argc, char** argv, const TReleaseParts& parts);
