// The transfer core end to end against the reference conversion server.
#include "tests/Client/Source/trs_fixture.h"

#include "transfer/md5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Transfers = TrsWithServer;

// Holds the jobs lock while it scans the list. An empty list counts as not finished, so a wait
// cannot succeed before any job exists.
bool AllFinished(TTrsMainForm& core) {
    std::lock_guard<std::recursive_mutex> lock(core.JobsLock());
    for (int i = 0; i < core.Jobs().Count(); ++i)
        if (!core.Jobs().Items(i)->IsFinished()) return false;
    return core.Jobs().Count() > 0;
}

bool Contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

TEST_F(Transfers, TwelveDrawingsConvertWithAtMostFiveUploadsAtOnce) {
    TTrsMainForm& core = StartCore();
    core.FirstShow();
    core.WaitForServerHost();
    ASSERT_EQ(core.ServerHost(), "127.0.0.1");
    int maxUploads = 0;
    // Samples the number of active uploads at every state change, which catches peaks between the
    // checks the test can make.
    FView.OnState = [&](TFileAttrib*, int) { maxUploads = std::max(maxUploads, core.GetInUploadCount()); };
    std::vector<std::string> drawings;
    for (int i = 0; i < 12; ++i) {
        const size_t size = i % 3 == 0 ? 300000 : 1000 + 777 * i; // some span three blocks
        drawings.push_back(MakeDrawing("图纸 " + std::to_string(i) + ".dwg", size, 100 + i));
        core.AddFile(drawings.back());
    }
    // Right after adding twelve jobs, at most five of them may be uploading.
    EXPECT_LE(core.GetInUploadCount(), 5);
    ASSERT_TRUE(RunUntil([&] { return AllFinished(core); }, 120000));
    EXPECT_LE(maxUploads, 5);
    for (const std::string& d : drawings) {
        const std::string target = core.GetTargetFileName(d);
        ASSERT_TRUE(fs::exists(target)) << target;
        EXPECT_EQ(ReadAll(target), ReadAll(d));
        EXPECT_FALSE(fs::exists(target + ".ppart"));
        // Each drawing has to pass through uploading, waiting and downloading at some point, and
        // it has to end in done.
        const std::vector<int>& s = FView.States[d];
        EXPECT_TRUE(Contains(s, dsUploading)) << d;
        EXPECT_TRUE(Contains(s, dsWaiting)) << d;
        EXPECT_TRUE(Contains(s, dsDownloading)) << d;
        EXPECT_EQ(s.back(), dsDone) << d;
    }
    EXPECT_EQ(FView.Progress[drawings[0]], "100");
    // The status text shown after a successful connection to the server.
    EXPECT_EQ(FView.Status[0], "联接成功");
    // Finished jobs leave the list when asked.
    core.NDelFinishedClick();
    EXPECT_EQ(core.Jobs().Count(), 0);
    EXPECT_TRUE(FView.Rows.empty());
}

TEST_F(Transfers, FailedConversionEndsAsAnErrorDrawing) {
    // The server is restarted with a converter that always fails; StartServer writes its new port
    // before StartCore reads it.
    FServer.reset();
    FConverter = "/bin/false";
    StartServer();
    TTrsMainForm& core = StartCore();
    core.FirstShow();
    core.WaitForServerHost();
    const std::string d = MakeDrawing("bad.dwg", 5000, 7);
    core.AddFile(d);
    ASSERT_TRUE(RunUntil([&] { return AllFinished(core); }));
    const TFileAttrib* job = core.Jobs().Items(0);
    EXPECT_TRUE(job->IsBlack());
    EXPECT_EQ(FView.States[d].back(), dsBlack);
    EXPECT_FALSE(Contains(FView.States[d], dsDownloading));
    EXPECT_FALSE(fs::exists(core.GetTargetFileName(d)));
}

TEST_F(Transfers, SlowConversionIsUploadedAgain) {
    FServer.reset();
    // A 9 s conversion against a 1 s wait limit (1000 ms) makes the client give up waiting and
    // upload the drawing again.
    FConvertDelay = std::chrono::milliseconds(9000);
    StartServer();
    SetIni("MaxWaitNotFindTime", "1");
    TTrsMainForm& core = StartCore();
    core.FirstShow();
    core.WaitForServerHost();
    const std::string d = MakeDrawing("slow.dwg", 5000, 8);
    core.AddFile(d);
    // Uploaded, waiting; after the wait limit the drawing goes up again.
    auto uploadsAfterWaiting = [&] {
        const std::vector<int>& s = FView.States[d];
        auto w = std::find(s.begin(), s.end(), dsWaiting);
        // Passes only when some dsUploading entry comes after the first dsWaiting entry in the
        // recorded states.
        return w != s.end() && std::find(w, s.end(), dsUploading) != s.end();
    };
    ASSERT_TRUE(RunUntil(uploadsAfterWaiting, 30000));
    ASSERT_TRUE(RunUntil([&] { return AllFinished(core); }, 60000));
    EXPECT_EQ(ReadAll(core.GetTargetFileName(d)), ReadAll(d));
}

TEST_F(Transfers, ServiceManagerDownFallsBackToTheConfiguredHost) {
    // Nothing listens on port 1, so the service manager cannot be reached and the configured Host
    // is used.
    SetIni("SvrManUrl", "http://127.0.0.1:1/Gen/Service/SvrMan.assx");
    TTrsMainForm& core = StartCore();
    core.WaitForServerHost();
    EXPECT_EQ(core.ServerHost(), "127.0.0.1");
    const std::string d = MakeDrawing("fallback.dwg", 2000, 9);
    core.AddFile(d);
    ASSERT_TRUE(RunUntil([&] { return AllFinished(core); }));
    EXPECT_TRUE(fs::exists(core.GetTargetFileName(d)));
}

TEST_F(Transfers, ServerRestartResumesInterruptedTransfers) {
    TTrsMainForm& core = StartCore();
    core.FirstShow();
    core.WaitForServerHost();
    // The port is kept so the restarted server listens on the same one, and the INI the controller
    // read stays valid.
    const uint16_t port = FServer->Port();
    const std::string d = MakeDrawing("big.dwg", 24 * 1024 * 1024, 10);
    core.AddFile(d);
    ASSERT_TRUE(RunUntil([&] { return !FView.Progress[d].empty(); }));
    FServer.reset(); // mid-upload
    // When the server goes away mid-upload, the job is shown as upload paused.
    ASSERT_TRUE(RunUntil([&] { return FView.States[d].back() == dsUploadPaused; }));
    ASSERT_TRUE(RunUntil([&] { return FView.Status[0] == "联接失败"; }));
    StartServer(port);
    ASSERT_TRUE(RunUntil([&] { return AllFinished(core); }, 120000));
    EXPECT_EQ(FileMD5(core.GetTargetFileName(d)), FileMD5(d));
}

TEST_F(Transfers, ChangedDrawingIsUploadedUnderItsNewHash) {
    for (TRelease release : {TRelease::R13, TRelease::R11}) {
        SetRelease(release);
        // With no server, the job stays where it is and is saved on close with its first hash.
        SetIni("Port", "1"); // no server yet: the job stays new
        TTrsMainForm& core = StartCore();
        const std::string d = MakeDrawing(release == TRelease::R11 ? "old.dwg" : "new.dwg", 3000, 11);
        core.AddFile(d);
        const std::string firstHash = core.Jobs().Items(0)->HashCode();
        // The result is not checked; the wait only gives the job time to settle before it is
        // saved.
        RunUntil([&] { return FView.States[d].back() == dsUploadPaused; });
        core.CloseQuery(true);
        FCore.reset();
        // The drawing changes on disk before the upload resumes.
        MakeDrawing(release == TRelease::R11 ? "old.dwg" : "new.dwg", 3000, 12);
        // The modification time is moved forward so it differs from the date recorded for the job.
        fs::last_write_time(d, fs::last_write_time(d) + std::chrono::seconds(5));
        SetIni("Port", std::to_string(FServer->Port()));
        TTrsMainForm& again = StartCore();
        again.FirstShow();
        ASSERT_TRUE(RunUntil([&] { return AllFinished(again); }));
        const std::string newHash = FileMD5(d);
        EXPECT_EQ(again.Jobs().Items(0)->HashCode(), newHash);
        const std::string user = again.UserId();
        // Both releases update the job's hash, but under R11 the file is uploaded under the first
        // hash and under R13 under the new one.
        const std::string uploadedAs = (release == TRelease::R11 ? firstHash : newHash) + ".dwg";
        EXPECT_TRUE(fs::exists(Path("server") + "/" + user + "/" + uploadedAs)) << uploadedAs;
        FCore.reset();
        // Removing the saved job list makes the next release in the loop start with no restored
        // jobs.
        fs::remove_all(FHome + "/Sys");
    }
}

} // namespace
