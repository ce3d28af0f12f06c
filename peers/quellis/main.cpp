// Quellis.exe: the reference updater. The client starts it with nine
// arguments once the online upgrade worker has downloaded and verified an
// upgrade. It puts a window titled "Quellis" on the desktop, writes a record
// of how it was started and of the files it finds ready in the client's
// download folder, and stays until it is asked to close (the window's close
// message, SIGTERM or SIGINT). It installs nothing and runs nothing it finds.

#include "Client/Source/Other/unit_online_upgrade_thread.h"
#include "foundation/text/sys_utils.h"
#include "peers/peer_main.h"
#include "platform/desktop.h"
#include "platform/file_version.h"
#include "platform/program_file.h"
#include "platform/streams.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"
#include "transfer/md5.h"
#include "webclients/default_urls.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

VEXDRAW_EMBED_FILE_VERSION("1.0.0.1");

namespace {

const char* const Usage = R"(Usage: Quellis.exe PROGRAM TITLE MACHINE-ID OEM VERSION " " 120 PID WINDOW

The reference updater of the client. The client's main window starts it
with these nine arguments after its online upgrade worker has downloaded and
verified an upgrade. It registers a window titled "Quellis" on the desktop,
writes a record (the file named by $QUELLIS_RECORD, else Quellis.txt beside
itself) with the nine arguments and the files in the client's download
folder, each marked verified when its size and MD5 digest are those that
the upgrade service announces for it, and waits until it is asked to close:
the window's close message, SIGTERM or SIGINT. It installs nothing.

It prints one line when its window is on the desktop.
)";

std::string RecordFileName() {
    if (const char* env = std::getenv("QUELLIS_RECORD"); env && *env)
        return env;
    return ProgramDir() + "Quellis.txt";
}

// "verified=NAME" for each file of the download folder that the service's
// offer for this installation announces with the same size and digest,
// "unverified=NAME" for every other file there.
std::vector<std::string> DownloadedFiles(const std::string& programFile, const std::string& machineId) {
    std::vector<std::string> lines;
    TSysIni ini(programFile);
    TRegSysIni reg(programFile);
    TSysDir dir(programFile, ini, reg);
    const std::string folder = dir.Tmp() + TOnlineUpGradeThread::kDownloadFolder + "/";
    if (!std::filesystem::is_directory(folder))
        return lines;

    const std::string url = reg.ReadString("System", "OnLineUpgradeUrl", kDefaultOnLineUpgradeUrl);
    const TFileVersion v = ReadFileVersion(programFile);
    const std::string version = std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
                                std::to_string(v.Release) + "." + std::to_string(v.Build);
    std::map<std::string, const TUpgradeFileRec*> offered;
    TUpgradeFileList offer;
    try {
        TUpgradeManageSvr svr(url);
        svr.GetUpgradeListByParaList("", "", machineId, *BuildInstalledList(ini, reg, version), offer);
        for (int i = 0; i < offer.Count(); ++i)
            offered[offer.Items(i)->FileName()] = offer.Items(i);
    } catch (const std::exception& e) {
        lines.push_back("offer-error=" + std::string(e.what()));
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file())
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto it = offered.find(name);
        const bool verified =
            it != offered.end() &&
            static_cast<int64_t>(std::filesystem::file_size(folder + name)) == it->second->FileSize() &&
            TSysUtils::SameText(FileMD5(folder + name), it->second->FileHash());
        lines.push_back((verified ? "verified=" : "unverified=") + name);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << Usage;
        return 0;
    }
    // Blocked before the window's thread starts, which inherits the mask.
    const sigset_t stopSignals = BlockStopSignals();

    std::string record = "args=" + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        record += "arg" + std::to_string(i) + "=" + argv[i] + "\n";
    if (argc == 10) {
        for (const std::string& line : DownloadedFiles(argv[1], argv[3]))
            record += line + "\n";
    } else {
        std::cerr << "Quellis.exe: expected nine arguments, got " << argc - 1 << "\n";
    }
    try {
        SaveBytesAtomically(RecordFileName(), record.data(), static_cast<int64_t>(record.size()));
    } catch (const std::exception& e) {
        std::cerr << "Quellis.exe: " << e.what() << "\n";
    }

    std::unique_ptr<TDesktopWindow> window;
    try {
        window = std::make_unique<TDesktopWindow>(TOnlineUpGradeThread::kUpdaterTitle,
                                                  [](const TDesktopMessage& m) {
                                                      if (m.Msg == TOnlineUpGradeThread::WM_CLOSE)
                                                          ::kill(::getpid(), SIGTERM);
                                                      return int64_t{0};
                                                  });
        window->SetShowState(TDesktopShowState::dsNormal);
    } catch (const std::exception& e) {
        std::cerr << "Quellis.exe: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Quellis window " << window->Handle() << " on the desktop" << std::endl;

    WaitForStopSignal(stopSignals);
    window.reset();
    return 0;
}
