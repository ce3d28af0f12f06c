// window_bench: the client with a long job list and under a burst of added
// drawings, in one run:
//  1. A job list of JOBS jobs (10,000 by default): best-of-five save and load
//     times of "ActiveFiles.db", against cp + sync writing and cat reading the
//     same bytes.
//  2. The time from starting VexdrawFile (release 1.0.0.13, offscreen) with
//     that list to its first shown window, against the same start with an
//     empty list: the program answers a window message once its window is
//     shown and its event loop runs.
//  3. In this process, the window over the real core with the reference
//     server as a program of its own: DRAWINGS drawings of SIZE_MIB each
//     (50 and 50) dropped on it at once; the longest time its event loop did
//     not run (a 1 ms timer's longest gap) while they are added and for
//     WATCH_S seconds of uploads after.
//
//   window_bench [JOBS [DRAWINGS [SIZE_MIB [WATCH_S]]]]
#include "bench/bench_support.h"

#include "Client/Source/Window/main_window.h"
#include "Client/Source/Window/qt_main_thread.h"
#include "foundation/logging/log_utils.h"
#include "foundation/packets/class_factory.h"
#include "platform/desktop.h"
#include "platform/program_file.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <sys/stat.h>

using namespace bench;

namespace {

template <typename F> double BestSeconds(int rounds, F&& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void WriteJobList(const std::string& file, int count) {
    TFileAttribs jobs;
    for (int i = 0; i < count; ++i) {
        TFileAttrib* j = jobs.AddNewJob();
        j->SetFilename("/home/用户/图纸/项目 " + std::to_string(i / 100) + "/一层平面 " + std::to_string(i) + ".dwg");
        j->SetSize(1000000 + i);
        j->SetHashCode("0123456789abcdef0123456789abcd" + std::to_string(10 + i % 90));
        j->SetHost("127.0.0.1");
        j->SetIsUploaded(true); // waiting for its conversion: kept and shown at start
        j->SetModiDate(45000.25 + i);
    }
    fs::create_directories(fs::path(file).parent_path());
    jobs.SaveToFile(file);
}

struct TJobListTimes {
    int64_t Bytes = 0;
    double Save = 0, Load = 0, Cp = 0, Cat = 0;
};

TJobListTimes TimeJobList(const std::string& file, const std::string& scratch) {
    TJobListTimes t;
    TFileAttribs jobs;
    jobs.LoadFromFile(file);
    t.Bytes = static_cast<int64_t>(fs::file_size(file));
    const std::string copy = scratch + "/copy.db";
    t.Save = BestSeconds(5, [&] { jobs.SaveToFile(copy); });
    t.Load = BestSeconds(5, [&] {
        TFileAttribs back;
        back.LoadFromFile(copy);
    });
    t.Cp = BestSeconds(5, [&] { Shell("cp '" + file + "' '" + copy + "' && sync '" + copy + "'"); });
    t.Cat = BestSeconds(5, [&] { Shell("cat '" + copy + "' > /dev/null"); });
    return t;
}

// Starts the program in its folder and returns the seconds until its window
// answers a message; then asks it to quit.
double SecondsToFirstWindow(const std::string& program) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double seconds = -1;
    for (int i = 0; i < 60000 && seconds < 0; ++i) {
        const TDesktopHandle h = FindDesktopWindow([](const std::string& t) { return t.rfind("Nimbrel", 0) == 0; });
        // A message the window ignores: its answer comes from the running event loop.
        if (h && SendDesktopMessage(h, 0x0400, 0, 0, 60000)) seconds = Seconds(t0);
        else usleep(1000);
    }
    if (const TDesktopHandle h = FindDesktopWindow([](const std::string& t) { return t.rfind("Nimbrel", 0) == 0; }))
        PostDesktopMessage(h, MSG_QUIT, 0, 0);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return seconds;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return seconds;
}

struct TBurst {
    double AddSeconds = 0; // the drop handler's own time
    double LongestStall = 0;
    int Jobs = 0;
};

// The window in this process; drawings dropped on it at once.
TBurst DropBurst(const std::string& home, const std::vector<std::string>& drawings, int watchSeconds, int argc,
                 char** argv) {
    TBurst r;
    SetProgramFileName(home + "/VexdrawFile");
    TClassFactory classFactory;
    TClassFactoryScope useClassFactory(classFactory);
    TSysIni ini;
    TRegSysIni reg;
    TSysDir dir(ProgramFileName(), ini, reg);
    QApplication app(argc, argv);
    TQtMainThread ui;
    TTrsMainWindow window(TTrsWindowEnvironment{&ui, &ini, &reg, &dir, {}});
    window.show();

    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) longest = std::max(longest, now - last);
        last = now;
    });
    QTimer::singleShot(200, [&] {
        clock.start();
        beat.start(1);
        // The drop, as the window receives it: once the beat runs.
        QTimer::singleShot(20, [&] {
            const auto t0 = Clock::now();
            window.AddDroppedFiles(drawings);
            r.AddSeconds = Seconds(t0);
            // exit, not quit: the window declines a quit by hiding to the tray.
            QTimer::singleShot(watchSeconds * 1000, [] { QCoreApplication::exit(0); });
        });
    });
    QApplication::exec();
    r.LongestStall = double(longest) / 1e9;
    r.Jobs = window.Core().Jobs().Count();
    window.Core().Pause();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int jobsCount = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int drawingsCount = argc > 2 ? std::atoi(argv[2]) : 50;
    const int64_t drawingMiB = argc > 3 ? std::atoll(argv[3]) : 50;
    const int watchSeconds = argc > 4 ? std::atoi(argv[4]) : 10;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        TScratch dir("window-bench");
        setenv("VEXDRAW_REGISTRY", dir.Path("HKCU.reg").c_str(), 1);
        const std::string desk = dir.Path("desk");
        mkdir(desk.c_str(), 0700);
        setenv("VEXDRAW_DESKTOP", desk.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        SetLogServer(nullptr);
        TServerProcess server("", dir.Path("server"));
        const std::string ini = "[System]\r\nSvrManUrl=\r\nHost=127.0.0.1\r\nCheckInv=5\r\nT3HelpUrl=about:blank\r\nPort=" +
                                std::to_string(server.Port()) + "\r\n";

        // 1, 2: the program of the build tree, linked into a folder of its own.
        const fs::path built = fs::canonical("/proc/self/exe").parent_path().parent_path() / "release-13/VexdrawFile";
        const std::string prog = dir.Path("prog");
        fs::create_directories(prog);
        std::error_code ec;
        fs::create_hard_link(built, prog + "/VexdrawFile", ec);
        if (ec) fs::copy_file(built, prog + "/VexdrawFile");
        std::ofstream(prog + "/VexdrawFile.INI", std::ios::binary) << ini;
        const std::string program = prog + "/VexdrawFile";
        const double emptyStart = std::min({SecondsToFirstWindow(program),
                                                                          SecondsToFirstWindow(program),
                                                                          SecondsToFirstWindow(program)});
        WriteJobList(prog + "/Sys/ActiveFiles.db", jobsCount);
        const TJobListTimes t = TimeJobList(prog + "/Sys/ActiveFiles.db", dir.Path(""));
        const double fullStart =
            std::min({SecondsToFirstWindow(program), SecondsToFirstWindow(program), SecondsToFirstWindow(program)});
        std::printf("job list of %d jobs, %.1f MiB; best of 5\n", jobsCount, double(t.Bytes) / 1048576.0);
        std::printf("  save %.3f s (cp + sync of the file %.3f s: ratio %.2f)\n", t.Save, t.Cp, t.Cp / t.Save);
        std::printf("  load %.3f s (cat of the file %.3f s: ratio %.2f)\n", t.Load, t.Cat, t.Cat / t.Load);
        std::printf("start to first shown window, best of 3: %.2f s with the list, %.2f s with none (ratio %.2f)\n",
                    fullStart,
                    emptyStart, emptyStart / fullStart);

        // 3: a fresh program folder in this process, with drawings beside it.
        const std::string home = dir.Path("home");
        fs::create_directories(home);
        std::ofstream(home + "/VexdrawFile.INI", std::ios::binary) << ini;
        std::vector<std::string> drawings;
        for (int i = 0; i < drawingsCount; ++i) {
            drawings.push_back(dir.Path("d" + std::to_string(i) + ".dwg"));
            WriteRandomFile(drawings.back(), drawingMiB << 20, 0x1234567ull + uint64_t(i) * 7919);
        }
        const TBurst b = DropBurst(home, drawings, watchSeconds, argc, argv);
        std::printf("%d drawings of %lld MiB dropped at once: the drop took %.2f s, %d jobs; longest time the event "
                    "loop did not run (over the drop and %d s after) %.3f s\n",
                    drawingsCount, static_cast<long long>(drawingMiB), b.AddSeconds, b.Jobs, watchSeconds,
                    b.LongestStall);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "window_bench: " << e.what() << "\n";
        return 1;
    }
}
