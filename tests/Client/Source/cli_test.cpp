// vexdraw-cli as a user runs it: a child process against the conversion
// server on loopback, killed and started again.
#include "Client/Source/file_attrib.h"
#include "peers/convd/convd_server.h"
#include "tests/Client/Source/trs_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "transfer/md5.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the real vexdraw-cli binary as a child process against a conversion server started in the
// fixture on an ephemeral loopback port. Each test gets its own registry hive file and a home
// folder whose INI points the client at that port. Tests read the child's output lines and exit
// codes, send it signals, and then start it again on the same files. ProgressAfter picks out the
// progress percentages reported after a given phase line, so a killed run and its resumed run can
// be compared.
class Cli : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The client reads its registry from this file, so tests never share or touch a real hive.
        setenv("VEXDRAW_REGISTRY", Path("HKCU.reg").c_str(), 1);
        TConvdOptions o;
        // Port 0 lets the server choose a free port; the chosen one is read back below through
        // Port().
        o.Port = 0;
        o.Root = Path("server");
        FServer = std::make_unique<TConvdServer>(o);
        fs::create_directories(Path("home"));
        // The INI is written only after the server exists, because it has to carry the port the
        // server actually got.
        WriteAll(Path("home/vexdraw-cli.INI"), "[System]\r\nHost=127.0.0.1\r\nSvrManUrl=\r\nCheckInv=5\r\nPort=" +
                                                  std::to_string(FServer->Port()) + "\r\n");
    }
    void TearDown() override {
        FServer.reset();
        unsetenv("VEXDRAW_REGISTRY");
        TempDirTest::TearDown();
    }
    std::string Drawing(const std::string& name, size_t size, unsigned seed) {
        WriteAll(Path(name), DrawingBytes(size, seed));
        return Path(name);
    }
    std::unique_ptr<TChildProcess> Run(const std::vector<std::string>& drawings) {
        // Every run points the client at the sandbox home folder so that it picks up the INI
        // written in SetUp.
        std::vector<std::string> argv = {VEXDRAW_CLI, "--home", Path("home")};
        argv.insert(argv.end(), drawings.begin(), drawings.end());
        return std::make_unique<TChildProcess>(argv);
    }
    // The percentages of "progress" lines after the first line that starts with phase.
    static std::vector<double> ProgressAfter(const std::vector<std::string>& lines, const std::string& phase) {
        std::vector<double> out;
        bool in = false;
        for (const auto& l : lines) {
            // A line is counted only when it starts with the prefix. Once the phase line has been
            // seen, in never resets, so progress lines from later phases are collected too. For
            // example, "uploading x", "progress 2.5", "progress 4" gives {2.5, 4}.
            if (l.rfind(phase, 0) == 0) in = true;
            else if (in && l.rfind("progress ", 0) == 0) out.push_back(std::stod(l.substr(9)));
        }
        return out;
    }
    std::unique_ptr<TConvdServer> FServer;
};

TEST_F(Cli, ConvertsItsDrawingsAndReportsRefusals) {
    const std::string a = Drawing("a.dwg", 200000, 1);
    auto ok = Run({a});
    EXPECT_EQ(ok->Wait(), 0);
    // The server's conversion returns the drawing unchanged, so the _T3 result must match the
    // source byte for byte.
    EXPECT_EQ(ReadAll(Path("a_T3.dwg")), ReadAll(a));
    const auto lines = ok->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "done " + a), lines.end());

    WriteAll(Path("notes.txt"), "not a drawing");
    auto refused = Run({Path("notes.txt")});
    // A file that is not a drawing ends the run with exit code 1 and a "refused" line.
    EXPECT_EQ(refused->Wait(), 1);
    EXPECT_TRUE(refused->WaitForLine("refused " + Path("notes.txt"), 1s));
}

TEST_F(Cli, KilledAtAnyStageResumesWithoutResendingWhatArrived) {
    // The drawing is 40 MiB, so the upload and the download each last long enough to kill the
    // process partway through.
    const std::string big = Drawing("big.dwg", 40 * 1024 * 1024, 2);
    // Killed during the upload.
    auto first = Run({big});
    // Killing only after progress has been reported guarantees that part of the upload has already
    // reached the server.
    ASSERT_TRUE(first->WaitForLine("progress 2", 60s));
    first->Signal(SIGKILL);
    first->Wait();
    // The last percentage printed before the kill is the baseline the resumed upload has to start
    // near.
    const std::vector<double> before = ProgressAfter(first->Lines(), "uploading");
    ASSERT_FALSE(before.empty());

    // Killed again during the download.
    auto second = Run({big});
    ASSERT_TRUE(second->WaitForLine("downloading " + big, 120s));
    const auto upAfter = ProgressAfter(second->Lines(), "uploading");
    ASSERT_FALSE(upAfter.empty());
    // One block is 0.3 % of this drawing: only what was in flight goes again.
    EXPECT_GE(upAfter.front(), before.back() - 1.0);
    // Waiting until download progress passes 3 ensures that a partial .ppart file exists when the
    // process is killed.
    ASSERT_TRUE(second->WaitUntil(
        [](const std::vector<std::string>& l) {
            const auto p = ProgressAfter(l, "downloading");
            return !p.empty() && p.back() > 3;
        },
        60s));
    second->Signal(SIGKILL);
    second->Wait();
    const std::vector<double> down = ProgressAfter(second->Lines(), "downloading");
    ASSERT_FALSE(down.empty());
    // The partly downloaded result stays beside the target under a .ppart suffix until the
    // download completes.
    EXPECT_TRUE(fs::exists(Path("big_T3.dwg.ppart")));

    auto third = Run({big});
    EXPECT_EQ(third->Wait(), 0);
    const auto downAfter = ProgressAfter(third->Lines(), "downloading");
    ASSERT_FALSE(downAfter.empty());
    // The resumed download may repeat only about one block, so it has to start within 1 percent of
    // where the killed run stopped.
    EXPECT_GE(downAfter.front(), down.back() - 1.0);
    EXPECT_EQ(FileMD5(Path("big_T3.dwg")), FileMD5(big));
    // Once the download completes, the .ppart file has been replaced by the finished target.
    EXPECT_FALSE(fs::exists(Path("big_T3.dwg.ppart")));
}

TEST_F(Cli, InterruptSavesTheJobList) {
    const std::string d = Drawing("c.dwg", 30 * 1024 * 1024, 3);
    auto run = Run({d});
    ASSERT_TRUE(run->WaitForLine("uploading " + d, 30s));
    // On SIGTERM the client is expected to exit with code 130 and to have written its job list
    // before exiting.
    run->Signal(SIGTERM);
    EXPECT_EQ(run->Wait(), 130);
    TFileAttribs jobs;
    jobs.LoadFromFile(Path("home/Sys/ActiveFiles.db"));
    ASSERT_EQ(jobs.Count(), 1);
    EXPECT_EQ(jobs.Items(0)->Filename(), d);
}

} // namespace
