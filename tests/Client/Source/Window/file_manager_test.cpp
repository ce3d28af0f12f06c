// "打开文件所在位置(&F)": the file manager over a private session bus, and
// the folder opener when no file manager answers.
#include "tests/Client/Source/Window/window_fixture.h"

#include "Client/Source/Window/file_manager.h"
#include "Client/Source/Window/job_list_view.h"
#include "tests/support/child_process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace fs = std::filesystem;

namespace {

// The file manager's bus interface, as far as ShowItems.
class TFakeFileManager : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "ShowItems") return false;
        Calls.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    std::vector<QStringList> Calls;
};

TEST_F(WindowSandbox, OpenFileLocationAsksTheFileManagerElseOpensTheFolder) {
    if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-daemon";
    // A private session bus; the window's process meets it on first use.
    TChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.WaitForLine("unix:", std::chrono::seconds(20)));
    const std::string address = bus.Lines().front();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The opener: it writes down its arguments.
    const std::string bin = Path("bin");
    fs::create_directories(bin);
    WriteAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + Path("opened.tmp") + "\"\nmv \"" +
                                    Path("opened.tmp") + "\" \"" + Path("opened.txt") + "\"\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    QDBusConnection fmBus = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-file-manager");
    ASSERT_TRUE(fmBus.isConnected());
    TFakeFileManager fm;
    ASSERT_TRUE(fmBus.registerVirtualObject("/org/freedesktop/FileManager1", &fm));
    ASSERT_TRUE(fmBus.registerService("org.freedesktop.FileManager1"));

    NoServer();
    TTrsMainWindow& w = StartWindow(false);
    ShowWindow();
    const std::string a = MakeDrawing("in/平面 图.dwg");
    w.AddDroppedFiles({a});
    w.ListView1->selectionModel()->select(w.ListModel->index(0, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.NOpenFilePos->trigger();
    ASSERT_TRUE(WaitFor([&] { return !fm.Calls.empty(); }));
    ASSERT_EQ(fm.Calls[0].size(), 1);
    EXPECT_EQ(QUrl(fm.Calls[0][0]).toLocalFile().toStdString(), a);
    EXPECT_FALSE(fs::exists(Path("opened.txt")));

    // No file manager on the bus: the folder is opened, the path one argument as it is.
    fmBus.unregisterService("org.freedesktop.FileManager1");
    std::optional<TShowFileResult> result;
    ShowInFileManager(a, [&](TShowFileResult r) { result = r; });
    ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, TShowFileResult::sfFolderOpened);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("opened.txt")); }));
    EXPECT_EQ(ReadAll(Path("opened.txt")), Path("in") + "\n");

    QDBusConnection::disconnectFromBus("fake-file-manager");
    setenv("PATH", oldPath.c_str(), 1);
    bus.Signal(SIGTERM);
}

} // namespace
