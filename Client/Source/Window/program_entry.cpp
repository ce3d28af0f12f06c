/*
 * Parses the first command-line argument, looks for an already running instance's main window by
 * its title, and either hands the request to that instance through desktop messages or starts Qt
 * and runs a main window itself. RunVexdrawFile fixes the order: the process-wide objects, then
 * the command line, then the instance check. Only the windowed path goes on to the display check,
 * the release's pre-application hook, the application object and the window.
 */
#include "Client/Source/Window/program_entry.h"

#include "Client/Source/Window/qt_main_thread.h"
#include "foundation/logging/log_utils.h"
#include "foundation/packets/class_factory.h"
#include "platform/program_file.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Matches exactly two characters, so "/q" and "/Q" quit, while "/quit" or "-q" are taken as a
// path.
bool IsQuitArgument(const std::string& a) {
    return a.size() == 2 && a[0] == '/' && (a[1] == 'Q' || a[1] == 'q');
}

// Qt cannot start without a display; say so instead of aborting.
bool HasDisplay() {
    // Any one of the three variables with a non-empty value counts as a display.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* s = std::getenv(v); s && *s) return true;
    return false;
}

} // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
    TCommandLine c;
    if (argc < 2 || !argv[1]) return c;
    const std::string first = argv[1];
    if (IsQuitArgument(first)) {
        c.Quit = true;
    } else if (!first.empty()) {
        std::error_code ec;
        // If the absolute path cannot be formed, the argument is kept as typed; otherwise it is
        // normalised, so "a/../b.dwg" typed in /home/u becomes /home/u/b.dwg.
        const auto abs = std::filesystem::absolute(first, ec);
        c.Path = ec ? first : abs.lexically_normal().string();
    }
    return c;
}

bool IsApplicationTitle(const std::string& title) {
    const std::string app = kApplicationTitle;
    // rfind from position 0 is a prefix test: with title T, "T" and "T V2" match, but "T2" and "My
    // T" do not.
    return title == app || title.rfind(app + " V", 0) == 0;
}

TDesktopHandle FindRunningInstance() {
    return FindDesktopWindow(IsApplicationTitle);
}

int RunVexdrawFile(int argc, char** argv, const TReleaseParts& parts) {
    // The process-wide objects.
    TClassFactory classFactory;
    TClassFactoryScope useClassFactory(classFactory);
    TSysIni ini;
    TRegSysIni reg;
    TSysDir dir(ProgramFileName(), ini, reg);
    const TCommandLine cmd = ParseCommandLine(argc, argv);
    // Nothing of this process is on the desktop yet, so it cannot find itself.
    const TDesktopHandle running = FindRunningInstance();
    // A quit request with no instance running does nothing and still exits with 0.
    if (cmd.Quit) {
        if (running) PostDesktopMessage(running, MSG_QUIT, 0, 0);
        return 0;
    }
    if (running) {
        PostDesktopMessage(running, MSG_SHOW_MAIN, 0, 0);
        // Written before the add request is posted, which the instance handles after the show.
        try {
            reg.WriteString("User", "AddFile", cmd.Path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "VexdrawFile: %s\n", e.what());
            return 0;
        }
        PostDesktopMessage(running, MSG_ADD_FILE, 0, 1);
        return 0;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "VexdrawFile: no display; set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one\n");
        return 1;
    }

    if (parts.BeforeApplication) parts.BeforeApplication();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TQtMainThread ui;
    // The path stays alive for the whole run: the window's add request points at it.
    static std::string path;
    path = cmd.Path;
    {
        TTrsMainWindow window(TTrsWindowEnvironment{&ui, &ini, &reg, &dir, parts.HintPanel});
        window.OnQuit = [] { QCoreApplication::quit(); };
        window.show();
        // The own window gets the path as a pointer to the static string, while a handover sends 0
        // and leaves the path in reg's User/AddFile entry.
        window.PostMessage(MSG_ADD_FILE, reinterpret_cast<uintptr_t>(path.c_str()), 0);
        QApplication::exec();
    }
    SetLogServer(nullptr);
    return 0;
}
