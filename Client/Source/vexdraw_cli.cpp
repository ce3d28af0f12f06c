// vexdraw-cli: the console front-end of the transfer core. It converts the
// drawings it is given (and resumes the jobs of an earlier run), prints one
// line per state change, and ends when every given drawing is done or has
// failed: 0 when all were converted, 1 when any failed, 130 on Ctrl-C or
// SIGTERM after saving its job list.
#include "Client/Source/trs_main_form.h"
#include "foundation/logging/log_utils.h"
#include "foundation/packets/class_factory.h"
#include "foundation/threads/main_thread.h"
#include "platform/program_file.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Set only by OnSignal and read by the stop predicate that main passes to the loop; once it is
// true, the loop returns and main takes the interrupted path that exits with 130.
std::atomic<bool> gStop{false};

void OnSignal(int) {
    gStop = true;
}

// Turns a display state into the word printed before the file name. Any value not listed here
// prints as "queued".
const char* StateText(int state) {
    switch (state) {
    case dsUploading: return "uploading";
    case dsUploadPaused: return "upload-interrupted";
    case dsDownloading: return "downloading";
    case dsDownloadPaused: return "download-interrupted";
    case dsWaiting: return "waiting";
    case dsDone: return "done";
    case dsBlack: return "failed";
    default: return "queued";
    }
}

// Prints what the controller shows: one line per change.
class TConsoleView : public ITrsView {
public:
    // A new row prints the state UpdateItemState computes for the job, so a job resumed from an
    // earlier run shows its current state rather than a fixed one.
    void AddListItem(TFileAttrib* job) override {
        Print(job, TTrsMainForm::UpdateItemState(job));
    }
    // Once the remembered states are cleared, every job added again prints its state, even if that
    // state has not changed.
    void ClearListItems() override { FLast.clear(); }
    void ItemStateChanged(TFileAttrib* job, int state) override { Print(job, state); }
    // Every progress text is printed, with no check against the last one. Returning true reports
    // that the job has a row.
    bool ItemProgressChanged(TFileAttrib* job, const std::string& text) override {
        std::printf("progress %s %s\n", text.c_str(), job->Filename().c_str());
        std::fflush(stdout);
        return true;
    }
    void SetStatusText(int panel, const std::string& text) override {
        // Only panel 0 is printed, and only when its text differs from the last text printed, so
        // repeated reports of the same connection state give a single line.
        if (panel != 0 || text == FStatus) return;
        FStatus = text;
        std::printf("server %s\n", text.c_str());
        std::fflush(stdout);
    }
    void ShowTrayIcon() override {}
    void ShowBalloon(const std::string&, const std::string&) override {}
    void HideToTray() override {}

private:
    // Changes are tracked per file name: a state equal to the last one printed for that file is
    // skipped. For example, AddListItem reporting "done" and then ItemStateChanged reporting
    // "done" print one line.
    void Print(TFileAttrib* job, int state) {
        auto it = FLast.find(job->Filename());
        if (it != FLast.end() && it->second == state) return;
        FLast[job->Filename()] = state;
        std::printf("%s %s\n", StateText(state), job->Filename().c_str());
        std::fflush(stdout);
    }
    std::map<std::string, int> FLast;
    std::string FStatus;
};

int Usage(FILE* out) {
    std::fprintf(out,
                 "usage: vexdraw-cli [--release 11] [--home DIR] DRAWING...\n"
                 "Converts drawings on the conversion server; each converted drawing is written\n"
                 "beside its source with the suffix _T3.dwg. Jobs of an earlier run are resumed.\n"
                 "  --home DIR     program folder: settings (vexdraw-cli.INI), Sys/ActiveFiles.db, logs/\n"
                 "  --release 11   behave as release 1.0.0.11\n"
                 "Exit status: 0 all converted, 1 a drawing failed or was refused, 2 usage, 130 interrupted.\n");
    // Help asked for with --help or -h goes to stdout and exits 0; every usage error goes to
    // stderr and exits 2.
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> drawings;
    std::string home;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(stdout);
        // When --home or --release is the last argument, it has no value, so it falls through to
        // the "--" branch and becomes a usage error.
        if (a == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (a == "--release" && i + 1 < argc) {
            const std::string r = argv[++i];
            if (r != "11" && r != "13") return Usage(stderr);
            SetRelease(r == "11" ? TRelease::R11 : TRelease::R13);
        } else if (a.rfind("--", 0) == 0) {
            return Usage(stderr);
        } else {
            // Paths are made absolute and normalized before they reach the core. As a result,
            // "a.dwg" and "./a.dwg" give the same string, both in the job list and when it is
            // searched.
            drawings.push_back(std::filesystem::absolute(a).lexically_normal().string());
        }
    }
    if (drawings.empty()) return Usage(stderr);
    // This must happen before TSysDir is built, because TSysDir is given ProgramFileName().
    if (!home.empty())
        SetProgramFileName((std::filesystem::absolute(home) / "vexdraw-cli").string());

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    TClassFactory classFactory;
    TClassFactoryScope useClassFactory(classFactory);
    TSysIni ini;
    TRegSysIni reg;
    TSysDir dir(ProgramFileName(), ini, reg);
    TPlainMainThread ui;
    TConsoleView view;
    int refused = 0;
    int exitCode = 0;
    {
        // The core lives in its own block so that it is destroyed before logging is detached and
        // main returns.
        TTrsMainForm core(TTrsEnvironment{&ui, &view, &ini, &reg, &dir});
        core.FirstShow();
        core.WaitForServerHost();
        for (const std::string& d : drawings) {
            // A refused drawing is still passed to AddFiles, but it already counts as one failure.
            if (!core.IsValidFile(d)) {
                std::printf("refused %s\n", d.c_str());
                ++refused;
            }
        }
        core.AddFiles(drawings);
        std::fflush(stdout);
        // A drawing with no job in the list counts as ended, so a refused drawing never keeps the
        // loop waiting. The list is read under JobsLock.
        auto allEnded = [&] {
            std::lock_guard<std::recursive_mutex> lock(core.JobsLock());
            for (const std::string& d : drawings) {
                const TFileAttrib* j = core.Jobs().Find(d);
                if (j && !j->IsFinished()) return false;
            }
            return true;
        };
        // ended is false when Run returns false or when a signal set gStop, even if every job had
        // also finished.
        const bool ended = ui.Run([&] { return gStop || allEnded(); }) && !gStop;
        int failed = refused;
        if (ended) {
            std::lock_guard<std::recursive_mutex> lock(core.JobsLock());
            for (const std::string& d : drawings)
                if (const TFileAttrib* j = core.Jobs().Find(d); j && j->IsBlack()) ++failed;
        }
        core.CloseQuery(true);
        // Example: three drawings, one refused and two done, give failed 1 and exit 1. An
        // interrupted run exits 130 whatever has failed.
        exitCode = !ended ? 130 : failed ? 1 : 0;
    }
    SetLogServer(nullptr);
    return exitCode;
}
