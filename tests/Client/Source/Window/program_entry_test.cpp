// The VexdrawFile programs of both releases, started for real without a
// display: one instance per desktop, second starts that hand a drawing over,
// "/Q", and the command line.
#include "Client/Source/Window/program_entry.h"
#include "Client/Source/file_attrib.h"
#include "foundation/packets/class_factory.h"
#include "peers/convd/convd_server.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(CommandLine, OnlyTheFirstArgumentCounts) {
    const std::string cwd = fs::current_path().string();
    const struct {
        std::vector<const char*> Args;
        bool Quit;
        std::string Path;
    } cases[] = {
        {{"VexdrawFile"}, false, ""},
        {{"VexdrawFile", "/Q"}, true, ""},
        {{"VexdrawFile", "/q", "/a/b.dwg"}, true, ""},
        {{"VexdrawFile", "/a/b.dwg", "/Q"}, false, "/a/b.dwg"},
        {{"VexdrawFile", "/a/b.dwg", "/c/d.dwg"}, false, "/a/b.dwg"},
        {{"VexdrawFile", "/a/./x/../b.dwg"}, false, "/a/b.dwg"},
        {{"VexdrawFile", "rel/b.dwg"}, false, cwd + "/rel/b.dwg"},
        {{"VexdrawFile", "/QQ"}, false, "/QQ"},
        {{"VexdrawFile", ""}, false, ""},
    };
    for (const auto& c : cases) {
        const TCommandLine cmd = ParseCommandLine(static_cast<int>(c.Args.size()), c.Args.data());
        EXPECT_EQ(cmd.Quit, c.Quit) << c.Args.size();
        EXPECT_EQ(cmd.Path, c.Path) << c.Args.size();
    }
}

TEST(CommandLine, TitlesOfARunningInstance) {
    const std::string app = kApplicationTitle;
    EXPECT_TRUE(IsApplicationTitle(app));
    EXPECT_TRUE(IsApplicationTitle(app + " V1.0.0.13"));
    EXPECT_FALSE(IsApplicationTitle(app + " 1.0.0.13"));
    EXPECT_FALSE(IsApplicationTitle(app + "V"));
    EXPECT_FALSE(IsApplicationTitle("Nimbrel"));
    EXPECT_FALSE(IsApplicationTitle(""));
}

// A program folder with the program of one release, its settings beside it,
// the conversion server on loopback, a private desktop and registry.
class ProgramRun : public TempDirTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        FHome = Path("prog");
        fs::create_directories(FHome);
        FProgram = FHome + "/VexdrawFile";
        // The program's folder is its file's: a link of the built program, or a copy.
        std::error_code ec;
        fs::create_hard_link(GetParam(), FProgram, ec);
        if (ec) fs::copy_file(GetParam(), FProgram);
        TConvdOptions o;
        o.Port = 0;
        o.Root = Path("server");
        FServer = std::make_unique<TConvdServer>(o);
        WriteAll(FHome + "/VexdrawFile.INI", "[System]\r\nSvrManUrl=\r\nHost=127.0.0.1\r\nCheckInv=5\r\nPort=" +
                                                 std::to_string(FServer->Port()) + "\r\nT3HelpUrl=about:blank\r\n");
        setenv("VEXDRAW_REGISTRY", Path("HKCU.reg").c_str(), 1);
        setenv("VEXDRAW_DESKTOP", Path("desk").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        if (FFirst) {
            Start({"/Q"})->Wait();
            FFirst->Wait();
            FFirst.reset();
        }
        FServer.reset();
        unsetenv("VEXDRAW_REGISTRY");
        unsetenv("VEXDRAW_DESKTOP");
        TempDirTest::TearDown();
    }
    std::unique_ptr<TChildProcess> Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{FProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<TChildProcess>(argv);
    }
    // Runs a second start to its end; its exit code.
    int Run(const std::vector<std::string>& args) { return Start(args)->Wait(); }
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::optional<TDesktopWindowInfo> Instance() {
        const TDesktopHandle h = FindRunningInstance();
        return h ? GetDesktopWindowInfo(h) : std::nullopt;
    }
    bool InstanceShows(TDesktopShowState state) {
        return WaitUntil([&] {
            auto i = Instance();
            return i && i->ShowState == state;
        });
    }
    std::string MakeDrawing(const std::string& name, unsigned seed) {
        std::string bytes = "AC1032";
        for (unsigned i = 0; i < 20000; ++i) bytes += static_cast<char>((i * 31 + seed) & 0xFF);
        const std::string p = Path(name);
        fs::create_directories(fs::path(p).parent_path());
        WriteAll(p, bytes);
        return p;
    }
    static std::string Converted(const std::string& drawing) {
        return drawing.substr(0, drawing.size() - 4) + "_T3.dwg";
    }
    // The job list the instance saved when it ended.
    std::vector<std::string> SavedJobs() {
        TClassFactory factory;
        TClassFactoryScope scope(factory);
        TFileAttribs list;
        list.LoadFromFile(FHome + "/Sys/" + kActiveFilesName);
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->Filename());
        return out;
    }
    std::string AddFileValue() {
        auto v = TRegistryHive().ReadValue("Software\\Corvalen\\VexdrawFile\\User", "AddFile");
        return v ? v->Text : "<none>";
    }

    std::string FHome;
    std::string FProgram;
    std::unique_ptr<TConvdServer> FServer;
    std::unique_ptr<TChildProcess> FFirst;
};

TEST_P(ProgramRun, SecondStartsHandTheirDrawingToTheRunningInstanceAndQuitEndsIt) {
    const std::string d1 = MakeDrawing("in/one.dwg", 1);
    const std::string d2 = MakeDrawing("in/two.dwg", 2);
    const std::string d3 = MakeDrawing("in/three.dwg", 3);
    // A first start with a drawing; a later "/Q" argument is ignored.
    FFirst = Start({d1, "/Q"});
    ASSERT_TRUE(InstanceShows(TDesktopShowState::dsNormal));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Converted(d1)); }));

    // Closed with its close button it stays, reachable.
    PostDesktopMessage(FindRunningInstance(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(InstanceShows(TDesktopShowState::dsMinimized));

    // A second start with two drawings: the first goes to the instance, which comes back.
    EXPECT_EQ(Run({d2, d3}), 0);
    EXPECT_EQ(AddFileValue(), d2);
    EXPECT_TRUE(InstanceShows(TDesktopShowState::dsNormal));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Converted(d2)); }));
    EXPECT_EQ(fs::file_size(Converted(d2)), fs::file_size(d2));

    // Without arguments it only shows the window.
    PostDesktopMessage(FindRunningInstance(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(InstanceShows(TDesktopShowState::dsMinimized));
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(AddFileValue(), "");
    EXPECT_TRUE(InstanceShows(TDesktopShowState::dsNormal));

    // "/q" in any case ends the instance, which saves its jobs.
    EXPECT_EQ(Run({"/q"}), 0);
    EXPECT_EQ(FFirst->Wait(), 0);
    FFirst.reset();
    EXPECT_FALSE(FindRunningInstance());
    EXPECT_EQ(SavedJobs(), (std::vector<std::string>{d1, d2}));
    EXPECT_FALSE(fs::exists(Converted(d3)));
}

TEST_P(ProgramRun, QuitWithoutARunningInstanceCreatesNoWindow) {
    EXPECT_EQ(Run({"/Q"}), 0);
    EXPECT_FALSE(fs::exists(FHome + "/Sys/" + kActiveFilesName)) << "no window, no controller";
    size_t registered = 0;
    if (fs::exists(Path("desk")))
        for (const auto& e : fs::directory_iterator(Path("desk"))) registered += e.path().extension() == ".win";
    EXPECT_EQ(registered, 0u);
    // Nor does a second start without a display need one.
    unsetenv("QT_QPA_PLATFORM");
    const char* display = getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const std::string savedWayland = wayland ? wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(Run({"/Q"}), 0);
    // A first start without one says why it cannot open its window.
    EXPECT_EQ(Run({}), 1);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

INSTANTIATE_TEST_SUITE_P(Releases, ProgramRun, ::testing::Values(VEXDRAW_FILE_13, VEXDRAW_FILE_11),
                         [](const auto& info) {
                             return std::string(info.param) == VEXDRAW_FILE_13 ? std::string("R13")
                                                                               : std::string("R11");
                         });

} // namespace
