// vexdraw-window-shots OUT_DIR: pictures of the real main window over the
// real core in its main states, for review (scripts/screenshots.sh). The
// window runs in a sandbox folder against the reference peers on loopback:
// the web services for its hint panel, and a conversion server that takes
// the drawings but is slow to convert them, so that once uploaded the rows
// keep the looks given to them here through the window's own view interface.
#include "Client/Source/Window/hint_form.h"
#include "Client/Source/Window/job_list_model.h"
#include "Client/Source/Window/job_list_view.h"
#include "Client/Source/Window/main_window.h"
#include "Client/Source/Window/qt_main_thread.h"
#include "Client/Source/Window/status_bar.h"
#include "Client/Source/file_attrib.h"
#include "foundation/logging/log_utils.h"
#include "foundation/packets/class_factory.h"
#include "peers/convd/convd_server.h"
#include "peers/websvc/websvc_server.h"
#include "platform/program_file.h"
#include "platform/system.h"
#include "settings/sys_dir.h"
#include "settings/sys_ini.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWebEngineView>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// State is passed to the window's ItemStateChanged and Progress to the model's SetProgressText,
// e.g. {1, "104.5"}.
struct TRowLook {
    int State;
    const char* Progress;
};

// Each shot gets its own folder under the sandbox, so settings, hive and drawings never carry from
// one picture to the next; FWebPort and FConvPort must be set before the first Shoot because they
// go into every INI.
class TShots {
public:
    TShots(std::string out, std::string sandbox) : FOut(std::move(out)), FSandbox(std::move(sandbox)) {}

    // One window of the release, its rows in the given looks.
    void Shoot(const std::string& name, TRelease release, const std::vector<TRowLook>& rows, int selected = -1,
               bool upgradeHot = false) {
        // Stays in force until the next Shoot sets it; only the R11 shot differs.
        SetRelease(release);
        const std::string home = FSandbox + "/" + name;
        fs::create_directories(home + "/drawings");
        SetProgramFileName(home + "/VexdrawFile");
        setenv("VEXDRAW_REGISTRY", (home + "/HKCU.reg").c_str(), 1);
        std::ofstream(home + "/VexdrawFile.INI")
            << "[System]\r\nSvrManUrl=\r\nHost=127.0.0.1\r\nPort=" << FConvPort
            << "\r\nT3HelpUrl=http://127.0.0.1:" << FWebPort
            << "/CorvalenWeb/T3Help/T3HintInfo.Html\r\n";
        // Declared outside the window's block so they outlive the window, which keeps pointers to
        // all four.
        TSysIni ini;
        TRegSysIni reg;
        TSysDir dir(ProgramFileName(), ini, reg);
        TQtMainThread ui;
        {
            TTrsMainWindow w(TTrsWindowEnvironment{&ui, &ini, &reg, &dir, CreateHintForm});
            w.show();
            if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "%s: not exposed\n", name.c_str());
            std::vector<std::string> files;
            for (size_t i = 0; i < rows.size(); ++i) files.push_back(Drawing(home, i));
            // The loop below takes row i to be drawing i, the order the files are added here.
            w.AddDroppedFiles(files);
            // Uploaded, and waiting for a conversion that takes its time: then the rows are set.
            auto uploaded = [&] {
                // Ready when every row reports state 4 and the first status panel holds the given
                // text.
                for (int r = 0; r < w.ListModel->rowCount(); ++r)
                    if (w.ListModel->State(r) != 4) return false;
                return w.StatusBar1->PanelText(0) == QString::fromUtf8("联接成功");
            };
            // A timeout is only reported; the picture is still taken.
            if (!QTest::qWaitFor(uploaded, 60000)) std::fprintf(stderr, "%s: uploads did not end\n", name.c_str());
            for (size_t i = 0; i < rows.size(); ++i) {
                TFileAttrib* job = w.ListModel->Job(static_cast<int>(i));
                w.ItemStateChanged(job, rows[i].State);
                w.ListModel->SetProgressText(static_cast<int>(i), rows[i].Progress);
            }
            // The default -1 selects nothing; otherwise the whole row is selected through the
            // view's selection model.
            if (selected >= 0)
                w.ListView1->selectionModel()->select(w.ListModel->index(selected, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Writes panel 1's text and sends a buttonless mouse move to the centre of the link
            // rectangle, so the picture shows the status bar with the mouse resting on its link.
            if (upgradeHot) {
                w.StatusBar1->SetPanelText(1, QString::fromUtf8("新版本下载完成"));
                const QPoint p = w.StatusBar1->LinkRect().center();
                QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w.StatusBar1->mapToGlobal(p)), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(w.StatusBar1, &move);
            }
            // The wait only happens when the hint panel really is a THintForm; up to 20 s, then a
            // message and the shot goes on.
            if (auto* hint = dynamic_cast<THintForm*>(w.FHindForm);
                hint && !QTest::qWaitFor([&] { return hint->CompletedLoads() > 0; }, 20000))
                std::fprintf(stderr, "%s: the help page did not load\n", name.c_str());
            // Let the page paint after its style change.
            QTest::qWait(700);
            const std::string file = FOut + "/" + name + ".png";
            // The window widget is rendered and saved as a PNG named after the shot; the path goes
            // to stdout for the calling script.
            w.grab().save(QString::fromStdString(file));
            std::printf("%s\n", file.c_str());
        }
        // Runs after the window's block ends, so the window is already gone.
        SetLogServer(nullptr);
    }

    uint16_t FWebPort = 0;
    uint16_t FConvPort = 0;

private:
    static std::string Drawing(const std::string& home, size_t i) {
        static const char* const names[] = {"一层平面图", "二层平面图", "屋顶平面图", "立面图 A-A", "剖面图 1-1",
                                            "总平面布置", "给排水系统图", "电气照明平面", "结构基础详图"};
        // Names cycle modulo 9, so a tenth row would reuse the first file.
        const std::string p = home + "/drawings/" + names[i % std::size(names)] + ".dwg";
        std::string bytes = "AC1032";
        // Pads the 6-byte header with 'a'+i up to 40000 + i*173000 bytes; for i = 2 that is 386000
        // bytes of 'c' after "AC1032".
        bytes.resize(40000 + i * 173000, static_cast<char>('a' + i));
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string FOut;
    std::string FSandbox;
};

} // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder; anything else exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexdraw-window-shots OUT_DIR\n");
        return 2;
    }
    const std::string out = fs::absolute(argv[1]).string();
    fs::create_directories(out);
    // mkdtemp fills in the XXXXXX, giving each run its own sandbox, removed at the end.
    char tmpl[] = "/tmp/vexdraw-shots-XXXXXX";
    const std::string sandbox = mkdtemp(tmpl);
    setenv("VEXDRAW_DESKTOP", (sandbox + "/desk").c_str(), 1);
    // The last argument 0 keeps a QT_QPA_PLATFORM already set by the caller; offscreen is only the
    // default.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Called before the QApplication exists, the same order the window tests use.
    PrepareHintBrowser();
    QApplication app(argc, argv);
    // Each shot's window closes at the end of its block; this keeps that from ending the
    // application while later shots still run.
    QApplication::setQuitOnLastWindowClosed(false);
    TClassFactory classFactory;
    TClassFactoryScope useClassFactory(classFactory);
    TWebSvcOptions web;
    web.Port = 0;
    TWebSvcServer webSvc(web);

    TConvdOptions conv;
    conv.Port = 0;
    conv.Root = sandbox + "/server";
    // An hour's delay keeps every uploaded drawing waiting for conversion for the whole run, so
    // the server never moves a row on.
    conv.ConvertDelay = std::chrono::hours(1);
    TConvdServer convd(conv);

    TShots shots(out, sandbox);
    shots.FWebPort = webSvc.Port();
    shots.FConvPort = convd.Port();
    shots.Shoot("1-new", TRelease::R13, {{-1, ""}, {-1, ""}, {-1, ""}, {-1, ""}});
    shots.Shoot("2-uploading", TRelease::R13, {{0, "35.2"}, {0, "72.5"}, {0, "8"}, {1, "51.3"}, {-1, ""}, {-1, ""}}, 1);
    shots.Shoot("3-waiting", TRelease::R13, {{4, ""}, {4, ""}, {2, "64.8"}, {3, "12"}, {4, ""}});
    shots.Shoot("4-done", TRelease::R13, {{5, "100"}, {5, "100"}, {5, "100"}, {5, "100"}});
    shots.Shoot("5-error", TRelease::R13, {{5, "100"}, {6, ""}, {5, "100"}, {4, ""}});
    shots.Shoot("6-all-states", TRelease::R13,
                {{-1, ""}, {0, "45.3"}, {1, "104.5"}, {2, "20"}, {3, ""}, {4, ""}, {5, "100"}, {6, ""}}, 6, true);
    shots.Shoot("7-release-11", TRelease::R11, {{0, "45.3"}, {4, ""}, {5, "100"}, {6, ""}});
    fs::remove_all(sandbox);
    return 0;
}
