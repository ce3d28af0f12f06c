// The main window over the real core: its controls in both releases, adding
// drawings by dropping and pasting, the drawn progress column, per-row hints,
// the context menu, closing, the window messages and the upgrade notice.
#include "tests/Client/Source/Window/window_fixture.h"

#include "tests/Client/Source/Window/qt_events.h"

#include "Client/Source/Other/unit_online_upgrade_thread.h"
#include "Client/Source/Window/job_list_view.h"
#include "Client/Source/Window/progress_delegate.h"
#include "Client/Source/Window/program_entry.h"
#include "Client/Source/Window/status_bar.h"
#include "Client/Source/Window/tray_icon.h"

#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

#include <atomic>
#include <fstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a file-URL list from the paths and returns it on the heap without an owner; Drop below
// and the clipboard's setMimeData both take it over, so callers never delete it.
QMimeData* UriList(const std::vector<std::string>& paths) {
    auto* m = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    m->setUrls(urls);
    return m;
}

// A drag that enters the list and is dropped on it; false when the list refused it on entering.
bool Drop(QWidget* viewport, QMimeData* mime) {
    // The mime data is owned here so it is freed on every return, refused or not; both events only
    // borrow the pointer.
    std::unique_ptr<QMimeData> owned(mime);
    // The drag-enter event goes first because a view takes a drop only after accepting the drag
    // that entered it; its accepted flag after sending is the list's verdict.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // A refused drag stops here, so no drop event is sent at all.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

// A file that cannot be opened yields an empty vector, because the stream fails and the getline
// loop never runs.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// ------------------------------------------------------------------ layout

struct TReleaseCase {
    // The release the window is started as, with the title, window size and hint-panel presence
    // that release must show.
    TRelease Release;
    const char* Title;
    QSize Client;
    bool HintPanel;
};

// Lets gtest print a readable release in failure messages; any value other than R13 prints as the
// other release.
void PrintTo(const TReleaseCase& c, std::ostream* os) {
    *os << (c.Release == TRelease::R13 ? "release 1.0.0.13" : "release 1.0.0.11");
}

class WindowLayout : public WindowSandbox, public ::testing::WithParamInterface<TReleaseCase> {};

TEST_P(WindowLayout, ControlsTitleAndSize) {
    const TReleaseCase& c = GetParam();
    // The release is set before the window is started.
    SetRelease(c.Release);
    NoServer();
    TTrsMainWindow& w = StartWindow();
    EXPECT_EQ(w.windowTitle().toStdString(), c.Title);
    EXPECT_EQ(w.size(), c.Client);
    // The hint panel and its form must exist together, and only for the release whose case says
    // so.
    EXPECT_EQ(w.pnlHintView != nullptr, c.HintPanel);
    EXPECT_EQ(w.FHindForm != nullptr, c.HintPanel);
    if (c.HintPanel) {
        EXPECT_EQ(w.pnlHintView->width(), 242);
        EXPECT_NE(dynamic_cast<THintForm*>(w.FHindForm), nullptr);
    }
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(w.font().pointSize(), 9);
    EXPECT_EQ(w.font().families().value(0).toStdString(), "微软雅黑");

    // One row per toolbar button: its caption and whether it is visible; every button, hidden or
    // not, must still have the 91 by 38 size and a 32 by 32 icon.
    const struct {
        QToolButton* Button;
        const char* Caption;
        bool Visible;
    } buttons[] = {{w.BtnAddDwg, "添加图纸", true}, {w.ToolButton2, "添加目录", false}, {w.BtnPaste, "粘贴图纸", true},
                   {w.BtnPause, "暂停", false},     {w.BtnContinue, "继续", false}};
    for (const auto& b : buttons) {
        EXPECT_EQ(b.Button->text().toStdString(), b.Caption);
        // isVisibleTo reports whether the button would be visible once the window is, so hidden
        // buttons are told apart from a window that is not on screen.
        EXPECT_EQ(b.Button->isVisibleTo(&w), b.Visible) << b.Caption;
        EXPECT_EQ(b.Button->size(), QSize(91, 38));
        EXPECT_EQ(b.Button->iconSize(), QSize(32, 32));
        // The icon must also give a pixmap in disabled mode, so a greyed-out button still shows a
        // picture.
        EXPECT_FALSE(b.Button->icon().pixmap(32, QIcon::Disabled).isNull());
    }
    EXPECT_FALSE(w.ToolButton4->isVisibleTo(&w));
    EXPECT_EQ(w.ToolBar1->height(), 46);
    EXPECT_EQ(w.StatusBar1->height(), 22);

    EXPECT_TRUE(w.ListView1->isHeaderHidden());
    // Expected widths of columns 0 to 3, in order.
    const int widths[] = {350, 70, 100, 30};
    for (int col = 0; col < 4; ++col) EXPECT_EQ(w.ListView1->columnWidth(col), widths[col]);
    EXPECT_EQ(w.ListView1->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(w.ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);

    QStringList menu;
    // Separators become "-", so the whole menu, order included, is compared as one joined string.
    for (QAction* a : w.PopMenuLV->actions()) menu << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(menu.join("|").toStdString(), "删除已完成|-|粘贴|-|打开文件所在位置(&F)");
    EXPECT_EQ(w.TrayIcon1->Hint().toStdString(), "Nimbrel");
    EXPECT_EQ(w.TrayIcon1->QuitAction()->text().toStdString(), "退出(&Q)");

    // The upgrade worker reports to this window.
    ASSERT_NE(w.UpgradeWorker(), nullptr);
    // The upgrade worker must post to this window's handle and carry the same user machine id the
    // form computes.
    EXPECT_EQ(w.UpgradeWorker()->MainFormHandle(), w.Handle());
    EXPECT_EQ(w.UpgradeWorker()->UserMacID(), TTrsMainForm::GetUserMacId());

    // On the desktop under its title, where a second start looks for it.
    const auto info = GetDesktopWindowInfo(w.Handle());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Title, c.Title);
    // A second start finds the running window by its title, so the title on the desktop must match
    // the case.
    EXPECT_EQ(FindRunningInstance(), w.Handle());
}

// Runs the layout test once per release; the name generator gives the instances the suffixes R13
// and R11.
INSTANTIATE_TEST_SUITE_P(
    Releases, WindowLayout,
    ::testing::Values(TReleaseCase{TRelease::R13, "Nimbrel（自动转T3格式） V1.0.0.13", QSize(796, 405), true},
                      TReleaseCase{TRelease::R11, "Nimbrel（自动转T3格式）", QSize(572, 364), false}),
    [](const auto& info) { return info.param.Release == TRelease::R13 ? std::string("R13") : std::string("R11"); });

// ------------------------------------------------------------------ adding drawings

TEST_F(WindowSandbox, DroppedAndPastedDrawingsBecomeJobsAndTheRestIsSkipped) {
    NoServer();
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    const std::string a = MakeDrawing("in/a.dwg");
    const std::string b = MakeDrawing("in/中文 图纸.DWG", 5000, 2);
    const std::string c = MakeDrawing("in/c.dwg", 6000, 3);
    const std::string d = MakeDrawing("in/d.Dwg", 7000, 4);
    const std::string e = MakeDrawing("in/e.dwg", 8000, 5);
    // A name ending in _T3 is the converter's output (plan.dwg becomes plan_T3.dwg in the next
    // test), and the drop below must skip it.
    const std::string converted = MakeDrawing("in/a_T3.dwg");
    // A file without the .dwg extension is expected to be skipped, even though its content starts
    // like the drawing written further down.
    WriteAll(Path("in/notes.txt"), "AC1032 not a drawing");
    // An empty .dwg file is expected to be skipped.
    WriteAll(Path("in/empty.dwg"), "");
    // A path longer than 254 characters is cut, and the cut name does not exist.
    std::string deep = Path("in/");
    while (deep.size() < 250) deep += "long-folder-name/";
    // deep grows in 17-character steps until it holds at least 250 characters, so it ends between
    // 250 and 266; with "x.dwg" the path is 255 to 271 characters, always over 254.
    const std::string tooLong = deep + "x.dwg";
    fs::create_directories(deep);
    WriteAll(tooLong, "AC1032 drawing");

    // Plain text naming a drawing is not a file list, so the list must refuse the drag on
    // entering.
    auto* text = new QMimeData;
    text->setText(QString::fromStdString(a));
    EXPECT_FALSE(Drop(w.ListView1->viewport(), text)) << "text is not taken";
    // Only a and b are acceptable; the text file, the folder, the converted file, the missing, the
    // empty and the overlong path must all be dropped silently.
    EXPECT_TRUE(Drop(w.ListView1->viewport(), UriList({a, Path("in/notes.txt"), Path("in"), converted,
                                                       Path("in/missing.dwg"), Path("in/empty.dwg"), b, tooLong})));
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{a, b}));

    // Ctrl+V with each kind of file list that file managers put on the clipboard.
    auto gnome = new QMimeData;
    // This clipboard format is an operation line followed by one file URL per line; a is already
    // listed, so only c may be added.
    gnome->setData("x-special/gnome-copied-files",
                   ("copy\n" + QUrl::fromLocalFile(QString::fromStdString(c)).toString() + "\n" +
                    QUrl::fromLocalFile(QString::fromStdString(a)).toString())
                       .toUtf8());
    // The clipboard takes ownership of the mime data.
    QGuiApplication::clipboard()->setMimeData(gnome);
    QTest::keyClick(w.ListView1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{a, b, c})) << "a drawing already listed is not added again";

    auto nautilus = new QMimeData;
    // This variant arrives as plain text: a marker line, the operation, then the URLs; unlike
    // ordinary text it must be read as a file list.
    nautilus->setText("x-special/nautilus-clipboard\ncut\n" + QUrl::fromLocalFile(QString::fromStdString(d)).toString());
    QGuiApplication::clipboard()->setMimeData(nautilus);
    // The toolbar button and the menu action must paste the same way as Ctrl+V.
    w.BtnPaste->click();
    QGuiApplication::clipboard()->setMimeData(UriList({e}));
    w.NPaste->trigger();
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{a, b, c, d, e}));

    // Text is no file list, even when it names a drawing.
    QGuiApplication::clipboard()->setText(QString::fromStdString(MakeDrawing("in/f.dwg")));
    // Ordinary clipboard text naming an existing drawing must still not be added, so the count
    // stays at five.
    QTest::keyClick(w.ListView1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(JobCount(), 5);

    // Rows: name, size and their job.
    EXPECT_EQ(w.ListModel->index(1, colName).data().toString().toStdString(), "中文 图纸.DWG");
    // b was made with 5000 bytes; 5000 / 1024 = 4.88, shown with one decimal as 4.9 KB and
    // right-aligned.
    EXPECT_EQ(w.ListModel->index(1, colSize).data().toString().toStdString(), "4.9 KB");
    EXPECT_EQ(w.ListModel->index(1, colSize).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // A freshly added row has an empty extra column.
    EXPECT_EQ(w.ListModel->index(1, colExtra).data().toString(), "");
    // Looking up the job of row 3 must give row 3 back, so rows and jobs map both ways.
    EXPECT_EQ(w.FindListItem(w.ListModel->Job(3)), 3);
}

TEST_F(WindowSandbox, ADroppedDrawingIsConvertedAndItsRowRemovedWithTheFinished) {
    // Unlike the other tests, a real server runs, so the dropped drawing actually gets converted.
    StartServer();
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    const std::string a = MakeDrawing("in/plan.dwg", 300000, 7);
    ASSERT_TRUE(Drop(w.ListView1->viewport(), UriList({a})));
    ASSERT_EQ(RowPaths(), (std::vector<std::string>{a}));
    // Conversion of the 300000-byte drawing may take up to 60000 ms.
    ASSERT_TRUE(WaitFor([&] { return w.ListModel->State(0) == dsDone; }, 60000));
    // The result is written beside the input, with _T3 appended to its base name.
    EXPECT_TRUE(fs::exists(Path("in/plan_T3.dwg")));
    EXPECT_EQ(w.StatusBar1->PanelText(0).toStdString(), "联接成功");
    EXPECT_EQ(w.ListModel->ProgressText(0).toStdString(), "100");

    // Deleting finished jobs removes the row and its job but leaves both drawings on disk.
    w.NDelFinished->trigger();
    EXPECT_EQ(w.ListModel->rowCount(), 0);
    EXPECT_EQ(JobCount(), 0);
    EXPECT_TRUE(fs::exists(a)) << "drawings on disk stay";
}

// ------------------------------------------------------------------ the progress column

// How a cell of the progress column must look.
void CheckProgressCell(const QImage& img, QRect cell, int state, double percent) {
    // Every failure inside names the state and percent being checked.
    SCOPED_TRACE("state " + std::to_string(state) + ", " + std::to_string(percent) + " %");
    auto px = [&](int x, int y) { return img.pixelColor(x, y).rgb(); };
    // Colours count as near when the red, green and blue differences add up to 24 or less, which
    // tolerates anti-aliased text.
    auto near = [](QRgb a, QColor b) {
        return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) <= 24;
    };
    auto anyNear = [&](QRect r, QColor c) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (near(px(x, y), c)) return true;
        return false;
    };
    const QRgb white = QColor(Qt::white).rgb();
    // A negative state means an empty cell; the ASSERT inside the loops returns from this function
    // on the first non-white pixel.
    if (state < 0) {
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) ASSERT_EQ(px(x, y), white) << x << "," << y;
        return;
    }
    // Expected geometry: back is inset 2 px left and right and 1 px top and bottom, the frame 2 px
    // more vertically, the inner bar 1 px inside the frame; a 100 by 20 cell at the origin gives
    // an inner bar 94 px wide.
    const QRect back = cell.adjusted(2, 1, -2, -1);
    const QRect frame = back.adjusted(0, 2, 0, -2);
    const QRect inner = frame.adjusted(1, 1, -1, -1);
    // States 4 and above are drawn as a coloured word, so the frame corner must not be
    // frame-coloured and the left edge must stay white.
    if (state >= 4) {
        // A word in the state's colour, no bar.
        EXPECT_NE(px(frame.left(), frame.top()), StateFrameColor(state).rgb());
        EXPECT_TRUE(anyNear(cell, StateColor(state)));
        EXPECT_EQ(px(cell.left() + 1, cell.center().y()), white);
        return;
    }
    const QRgb frameColor = StateFrameColor(state).rgb();
    const QRgb fillColor = StateColor(state).rgb();
    // The back's corner and the row just above the frame must stay white, so the frame sits inside
    // a margin.
    EXPECT_EQ(px(back.left(), back.top()), white);
    EXPECT_EQ(px(back.left(), frame.top() - 1), white);
    for (QPoint p : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight(),
                     QPoint(frame.left(), frame.center().y()), QPoint(frame.right(), frame.center().y())})
        EXPECT_EQ(px(p.x(), p.y()), frameColor) << p.x() << "," << p.y();
    // Fill width is inner width times percent over 100, rounded; 94 px at 73.4 % gives 68.996, so
    // 69 px are filled from the bar's left edge.
    const int fill = static_cast<int>(std::lround(inner.width() * percent / 100.0));
    // Along the bar's top line, clear of the centred label.
    for (int x = inner.left(); x <= inner.right(); ++x) {
        const bool inFill = x < inner.left() + fill;
        const QRgb got = px(x, inner.top());
        // Pixels within 30 px of the bar's centre are skipped, because the label may cover them.
        if (std::abs(x - inner.center().x()) < 30) continue;
        EXPECT_EQ(got, inFill ? fillColor : white) << "x " << x - inner.left() << " of " << inner.width();
    }
    // The label in its own colour over the middle.
    EXPECT_TRUE(anyNear(QRect(cell.center().x() - 25, cell.top(), 50, cell.height()), TProgressDelegate::LabelColor()));
}

TEST_F(WindowSandbox, TheProgressCellOfEachDisplayStateIsDrawnAsDescribed) {
    NoServer();
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    // Each case gives a state, the progress text and the fill the bar is expected to show; text
    // above 100 is expected as a full bar and text that is not a number as an empty one.
    const struct {
        int State;
        const char* Text;
        double Percent;
    } cases[] = {
        {dsNew, "", 0},          {dsUploading, "20", 20},   {dsUploadPaused, "104.5", 100}, {dsDownloading, "", 0},
        {dsDownloadPaused, "x", 0}, {dsUploading, "73.4", 73.4}, {dsWaiting, "", 0},     {dsDone, "100", 0},
        {dsBlack, "", 0},
    };
    std::vector<std::string> files;
    // One distinct drawing per case, so row i belongs to case i.
    for (size_t i = 0; i < std::size(cases); ++i)
        files.push_back(MakeDrawing("in/d" + std::to_string(i) + ".dwg", 2000, static_cast<unsigned>(i)));
    w.AddDroppedFiles(files);
    ASSERT_EQ(w.ListModel->rowCount(), static_cast<int>(std::size(cases)));
    // No server: every upload fails once and the rows stay as set below.
    ASSERT_TRUE(WaitFor([&] { return w.Core().RunningThreadCount() == 0; }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        TFileAttrib* job = w.ListModel->Job(static_cast<int>(i));
        // Each row gets its state and text set directly, bypassing any transfer.
        w.ItemStateChanged(job, cases[i].State);
        w.ListModel->SetProgressText(static_cast<int>(i), cases[i].Text);
    }
    // Without selection or current row no highlight colour covers the cells, so the white
    // backgrounds checked above hold in the grabbed image.
    w.ListView1->clearSelection();
    w.ListView1->setCurrentIndex(QModelIndex());
    const QImage img = w.ListView1->viewport()->grab().toImage();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QRect cell = w.ListView1->visualRect(w.ListModel->index(static_cast<int>(i), colProgress));
        CheckProgressCell(img, cell, cases[i].State, cases[i].Percent);
    }
    // State images in the first column, none for a new job.
    auto image = [&](int row) { return w.ListModel->index(row, colName).data(Qt::DecorationRole).value<QPixmap>().toImage(); };
    // A new job's image is transparent at its centre, while the last row's state must draw
    // something there that differs from row 7's.
    EXPECT_EQ(image(0).pixelColor(8, 8).alpha(), 0);
    EXPECT_NE(image(8).pixelColor(8, 8).alpha(), 0);
    EXPECT_NE(image(8), image(7)) << "each state its own picture";
}

// ------------------------------------------------------------------ hints and menu

TEST_F(WindowSandbox, TheHintOfARowIsItsPathAndIsReplacedOnTheNextRow) {
    NoServer();
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    const std::string a = MakeDrawing("in/first.dwg");
    const std::string b = MakeDrawing("in/second.dwg", 3000, 2);
    w.AddDroppedFiles({a, b});
    QWidget* vp = w.ListView1->viewport();
    const QPoint row0 = w.ListView1->visualRect(w.ListModel->index(0, colName)).center();
    const QPoint row1 = w.ListView1->visualRect(w.ListModel->index(1, colName)).center();

    // The mouse moves onto the row before the hint is requested, as it would on screen.
    SendMouseMove(vp, row0);
    SendHintRequest(vp, row0);
    ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text().toStdString(), a);

    // Reaching the next row cancels the hint on screen.
    SendMouseMove(vp, row1);
    // Moving to another row must hide the hint already shown, even before a new request.
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
    SendHintRequest(vp, row1);
    ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text().toStdString(), b);

    // Below the last row there is none.
    const QPoint below(row1.x(), w.ListView1->visualRect(w.ListModel->index(1, colName)).bottom() + 30);
    // Below the last row, a hint request must leave no hint on screen.
    SendMouseMove(vp, below);
    SendHintRequest(vp, below);
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
}

TEST_F(WindowSandbox, ContextMenuEnablesPasteForFileListsAndLocationForASelectedRow) {
    NoServer();
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    const std::string a = MakeDrawing("in/a.dwg");
    w.AddDroppedFiles({a});
    const struct {
        bool FileList;
        bool Selected;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        // A file list enables Paste; plain text must leave it disabled.
        if (c.FileList)
            QGuiApplication::clipboard()->setMimeData(UriList({a}));
        else
            QGuiApplication::clipboard()->setText("just text");
        w.ListView1->clearSelection();
        if (c.Selected) w.ListView1->selectionModel()->select(w.ListModel->index(0, 0),
                                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Emitting the signal opens the menu as a right click at that point would.
        emit w.ListView1->customContextMenuRequested(QPoint(5, 5));
        ASSERT_TRUE(WaitFor([&] { return w.PopMenuLV->isVisible(); }));
        EXPECT_EQ(w.NPaste->isEnabled(), c.FileList);
        EXPECT_EQ(w.NOpenFilePos->isEnabled(), c.Selected);
        // Deleting finished jobs is enabled in all four combinations.
        EXPECT_TRUE(w.NDelFinished->isEnabled());
        // The menu is closed and seen closed before the next case opens it again.
        w.PopMenuLV->close();
        ASSERT_TRUE(WaitFor([&] { return !w.PopMenuLV->isVisible(); }));
    }
}

// ------------------------------------------------------------------ closing and window messages

TEST_F(WindowSandbox, TheCloseButtonKeepsTheClientAndOnlyQuitEndsIt) {
    NoServer();
    TTrsMainWindow& w = StartWindow(false);
    bool quit = false;
    // OnQuit only records that the client ended, so closing can be told apart from quitting.
    w.OnQuit = [&] { quit = true; };
    ShowWindow();
    w.AddDroppedFiles({MakeDrawing("in/a.dwg")});
    const std::string db = FDir->System() + kActiveFilesName;

    // Closing must save the job list yet leave the client running.
    w.close();
    EXPECT_FALSE(quit);
    EXPECT_TRUE(fs::exists(db)) << "the job list is saved on every close";
    // Without a notification area the window stays reachable: minimised, not hidden.
    ASSERT_FALSE(TTrayIcon::Available());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    EXPECT_EQ(GetDesktopWindowInfo(w.Handle())->ShowState, TDesktopShowState::dsMinimized);

    // The show message must restore the window to its normal state.
    ASSERT_TRUE(PostDesktopMessage(w.Handle(), MSG_SHOW_MAIN, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !w.isMinimized(); }));
    EXPECT_EQ(GetDesktopWindowInfo(w.Handle())->ShowState, TDesktopShowState::dsNormal);

    // The saved list is removed so that its return proves quitting saves it again.
    fs::remove(db);
    // The handle is kept, because the window is gone from the desktop after quitting.
    const TDesktopHandle h = w.Handle();
    ASSERT_TRUE(PostDesktopMessage(h, MSG_QUIT, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return quit; }));
    EXPECT_TRUE(fs::exists(db));
    EXPECT_FALSE(GetDesktopWindowInfo(h)) << "gone from the desktop";
}

TEST_F(WindowSandbox, AddFileMessagesFromTheRegistryOrTheOwnProcessOnly) {
    NoServer();
    // One job restored from the last run.
    const std::string restored = MakeDrawing("in/restored.dwg");
    {
        // A job list saved where the window looks at start, so one job is restored before any
        // message arrives.
        TFileAttribs list;
        TFileAttrib* job = list.AddNewJob();
        job->SetFilename(restored);
        job->SetSize(4000);
        fs::create_directories(FHome + "/Sys");
        list.SaveToFile(FHome + "/Sys/" + kActiveFilesName);
    }
    TTrsMainWindow& w = StartWindow(false);
    const std::string first = MakeDrawing("in/first.dwg", 3000, 2);
    static std::string path; // alive as long as the message may be read
    path = first;
    // As the program does: shown, then its own add request.
    ShowWindow();
    // The first argument carries the address of the path, which only makes sense inside this
    // process.
    w.PostMessage(MSG_ADD_FILE, reinterpret_cast<uintptr_t>(path.c_str()), 0);
    // Two jobs: the restored one followed by the posted one.
    ASSERT_TRUE(WaitFor([&] { return JobCount() == 2; }));
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{restored, first}));

    // Another process can only hand a path over through the registry.
    const std::string second = MakeDrawing("in/second.dwg", 3000, 3);
    const TDesktopHandle h = w.Handle();
    // The child stands in for another process: a bare address with flag 0 must be ignored, while
    // flag 1 tells the window to read the path written under User/AddFile.
    const pid_t child = fork();
    if (child == 0) {
        // An address in another process means nothing here; it must be ignored.
        PostDesktopMessage(h, MSG_ADD_FILE, 0x1000, 0);
        TRegSysIni().WriteString("User", "AddFile", second);
        PostDesktopMessage(h, MSG_ADD_FILE, 0, 1);
        // _exit ends the child without running the test framework's exit handlers a second time.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child makes sure its messages are already posted before counting jobs.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WaitFor([&] { return JobCount() == 3; }));
    EXPECT_EQ(RowPaths().back(), second);

    // Empty and unacceptable paths are ignored without a word.
    for (const std::string& p : {std::string(), Path("in/none.dwg"), Path("in/first_T3.dwg")}) {
        // An empty path, a missing file and a converted name, each handed over through the
        // registry like a valid one.
        FReg->WriteString("User", "AddFile", p);
        w.PostMessage(MSG_ADD_FILE, 0, 1);
    }
    // A sent message is handled after everything posted before it.
    std::atomic<bool> through{false};
    std::thread sender([&] {
        SendDesktopMessage(h, MSG_SHOW_MAIN, 0, 0, 10000);
        through = true;
    });
    ASSERT_TRUE(WaitFor([&] { return through.load(); }));
    sender.join();
    // The count is still three once the sent message got through, so all three posted paths were
    // rejected.
    EXPECT_EQ(JobCount(), 3);
}

// ------------------------------------------------------------------ upgrade

TEST_F(WindowSandbox, TheUpgradeNoticeIsALinkThatAsksAndYesStartsTheUpdater) {
    NoServer();
    // This value must reach the updater as its fourth argument.
    SetIni("OEMVersion", "TestOem");
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    // The updater: it writes down the arguments it was started with.
    const std::string updater = FHome + "/Quellis.exe";
    // The script writes each argument on its own line to a temporary file and renames it, so the
    // test never reads a half-written list.
    WriteAll(updater, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                      "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    fs::permissions(updater, fs::perms::owner_all);

    // Found: a notice, no question.
    ASSERT_TRUE(PostDesktopMessage(w.Handle(), MSG_UPGRADE_STATE, 0, 0));
    // State 0 only changes the status-bar panel text; no dialog may open.
    ASSERT_TRUE(WaitFor([&] { return w.StatusBar1->PanelText(1).toStdString() == "发现新版本，正在下载……"; }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The link lights up under the mouse only.
    TTrsStatusBar* bar = w.StatusBar1;
    // The link is exactly as wide as the panel's text and centred in panel 1.
    const QRect link = bar->LinkRect();
    EXPECT_EQ(link.width(), bar->fontMetrics().horizontalAdvance(bar->PanelText(1)));
    EXPECT_EQ(link.center().x(), bar->PanelRect(1).center().x());
    // Hovering over the link lights it and shows a pointing cursor; 5 px left of it both revert.
    SendMouseMove(bar, link.center());
    EXPECT_TRUE(bar->InHot());
    EXPECT_EQ(bar->cursor().shape(), Qt::PointingHandCursor);
    SendMouseMove(bar, QPoint(link.left() - 5, link.center().y()));
    EXPECT_FALSE(bar->InHot());
    EXPECT_EQ(bar->cursor().shape(), Qt::ArrowCursor);

    // Downloaded: the question. A second notice meanwhile only changes the text; No does nothing.
    int boxes = 0;
    bool answered = false;
    // The reply is scheduled on a zero-delay timer, because the question runs a modal loop that
    // blocks the caller; the timer fires inside that loop, checks the box and clicks the given
    // button.
    auto answer = [&](QMessageBox::StandardButton button, bool notifyAgain) {
        QTimer::singleShot(0, [&, button, notifyAgain] {
            ASSERT_TRUE(WaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ++boxes;
            EXPECT_EQ(box->windowTitle(), w.windowTitle());
            EXPECT_EQ(box->text().toStdString(), "发现新版本，确认升级到最新版？");
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_TRUE(w.InShowUpdate());
            if (notifyAgain) {
                // A second notice while the box is open must only update the text, leaving the
                // same box as the modal one.
                w.UpgradeState(1);
                EXPECT_EQ(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), box);
            }
            answered = true;
            box->button(button)->click();
        });
    };
    answer(QMessageBox::No, false);
    // This call blocks until the box is answered, so answered is already true when it returns.
    w.UpgradeState(1);
    ASSERT_TRUE(answered);
    EXPECT_EQ(w.StatusBar1->PanelText(1).toStdString(), "新版本下载完成");
    // Answering No starts nothing, so no argument list is written.
    EXPECT_FALSE(fs::exists(FHome + "/args.txt"));

    // Pressing the link asks as well; Yes starts the updater with its nine arguments.
    answered = false;
    answer(QMessageBox::Yes, true);
    // A left press on the link opens the same question.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(bar->LinkRect().center()),
                      QPointF(bar->mapToGlobal(bar->LinkRect().center())), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    ASSERT_TRUE(answered);
    // Two boxes in all: the notice sent during the second one opened none.
    EXPECT_EQ(boxes, 2);
    // The showing flag must be cleared once the box is answered.
    EXPECT_FALSE(w.InShowUpdate());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(FHome + "/args.txt"); }));
    // The nine arguments the updater is expected to receive, in order, including a single space
    // and this process's id.
    const std::vector<std::string> expected = {ProgramFileName(),
                                               w.windowTitle().toStdString(),
                                               TTrsMainForm::GetUserMacId(),
                                               "TestOem",
                                               "1.0.0.13",
                                               " ",
                                               "120",
                                               std::to_string(getpid()),
                                               std::to_string(w.Handle())};
    EXPECT_EQ(ReadLines(FHome + "/args.txt"), expected);

    // Without the updater beside the program, nothing starts.
    fs::remove(updater);
    // With the updater file removed, starting it reports failure.
    EXPECT_FALSE(w.RunQuellis());
}

} // namespace
