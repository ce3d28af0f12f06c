/*
 * Tests the transfer controller without a working server: every INI points Port at 1, so no
 * transfer starts. One test covers the acceptance rules for files and the derived server, target
 * and source names. Another covers the static rules that map status bits to display states, format
 * progress, compute tick differences and build the MAC id. Others cover jobs restored from an
 * earlier run, the user identity, the registry settings under each release, damaged job lists, and
 * closing. The last test checks that adding many files reads them off the main loop but adds them
 * in order.
 */
#include "tests/Client/Source/trs_fixture.h"

#include "platform/registry.h"
#include "transfer/md5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Controller = TrsSandbox;

TEST_F(Controller, AcceptanceTestAndDerivedNames) {
    SetIni("Host", "127.0.0.1");
    SetIni("SvrManUrl", "");
    SetIni("Port", "1"); // nothing listens: no transfer starts
    TTrsMainForm& core = StartCore();
    const std::string limit = Path("limit.dwg");
    WriteAll(limit, "");
    // A file of exactly kMaxFileSize is accepted, while one byte more is refused.
    fs::resize_file(limit, TTrsMainForm::kMaxFileSize);
    const std::string over = Path("over.dwg");
    WriteAll(over, "");
    fs::resize_file(over, TTrsMainForm::kMaxFileSize + 1);
    WriteAll(Path("empty.dwg"), "");
    // An upper-case .DWG is accepted. A _T3 suffix is refused only when it is upper case. Empty
    // files, .dxf files, missing paths and folders are refused.
    const std::pair<std::string, bool> cases[] = {
        {limit, true},
        {over, false},
        {Path("empty.dwg"), false},
        {MakeDrawing("PLAN.DWG", 10, 1), true},
        {MakeDrawing("plan_T3.dwg", 10, 1), false},
        {MakeDrawing("plan_t3.dwg", 10, 1), true},
        {MakeDrawing("plan.dxf", 10, 1), false},
        {Path("missing.dwg"), false},
        {FHome, false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(core.IsValidFile(name), ok) << name;

    TFileAttrib job;
    job.SetFilename("/a/b/plan.dwg");
    job.SetHashCode("0123456789abcdef0123456789abcdef");
    // On the server the drawing is named after its hash rather than its path.
    EXPECT_EQ(core.GetServerFileName(&job), "0123456789abcdef0123456789abcdef.dwg");
    EXPECT_EQ(core.GetFinishedServerName(&job), "Finished\\0123456789abcdef0123456789abcdef_T3.dwg");
    EXPECT_EQ(core.GetTargetFileName("/a/b/plan.dwg"), "/a/b/plan_T3.dwg");
    // The source name is derived by removing _T3, and this works for Chinese folder and file names
    // as well.
    EXPECT_EQ(core.GetSourceFileName("/a/图纸/平面_T3.dwg"), "/a/图纸/平面.dwg");
}

TEST(ControllerRules, DisplayStatesProgressTextAndTicks) {
    struct Case {
        std::vector<int> bits;
        int state;
    };
    const Case states[] = {
        {{}, dsNew},
        {{TFileAttrib::kBitInUpload}, dsUploading},
        {{TFileAttrib::kBitInUpload, TFileAttrib::kBitInPause}, dsUploadPaused},
        {{TFileAttrib::kBitInDownload, TFileAttrib::kBitUploaded}, dsDownloading},
        {{TFileAttrib::kBitInDownload, TFileAttrib::kBitInPause}, dsDownloadPaused},
        {{TFileAttrib::kBitUploaded}, dsWaiting},
        {{TFileAttrib::kBitUploaded, TFileAttrib::kBitInPause}, dsWaiting},
        {{TFileAttrib::kBitFinished}, dsDone},
        {{TFileAttrib::kBitFinished, TFileAttrib::kBitBlack}, dsBlack},
    };
    for (const auto& c : states) {
        TFileAttrib j;
        for (int b : c.bits) j.SetStatusBit(b, true);
        EXPECT_EQ(TTrsMainForm::UpdateItemState(&j), c.state);
    }
    const std::tuple<int32_t, int32_t, const char*> texts[] = {
        {453, 1000, "45.3"}, {45, 100, "45"}, {1, 1, "100"}, {0, 7, "0"}, {1, 3, "33.3"}, {2, 3, "66.7"}};
    for (const auto& [pos, total, text] : texts) EXPECT_EQ(TTrsMainForm::FormatProgress(pos, total), text);

    EXPECT_EQ(TTrsMainForm::TickElapsed(100, 50), 50);
    // 0xFFFFFFF0 is 16 ticks before the counter wraps to 0, and 10 more ticks after the wrap gives
    // 16 + 10 = 26.
    EXPECT_EQ(TTrsMainForm::TickElapsed(10, static_cast<int32_t>(0xFFFFFFF0u)), 26); // across the wrap
    EXPECT_EQ(TTrsMainForm::GetUserMacId().size(), 16u);
    EXPECT_EQ(TTrsMainForm::GetUserMacId().substr(0, 2), "@@");
}

TEST_F(Controller, RestoredJobsIdentityAndSettingsByRelease) {
    // A job list from an earlier run: one uploading, one waiting.
    {
        TFileAttribs jobs;
        TFileAttrib* a = jobs.AddNewJob();
        a->SetFilename(MakeDrawing("a.dwg", 10, 1));
        a->SetInUpload(true);
        TFileAttrib* b = jobs.AddNewJob();
        b->SetFilename(MakeDrawing("b.dwg", 10, 2));
        b->SetIsUploaded(true);
        fs::create_directories(FHome + "/Sys");
        jobs.SaveToFile(FHome + "/Sys/ActiveFiles.db");
    }
    SetIni("SvrManUrl", "");
    SetIni("CheckInv", "2");
    SetIni("MaxWaitNotFindTime", "7");
    SetIni("Port", "1");
    TTrsMainForm& core = StartCore();
    // A CheckInv of 2 in the INI is reported as an interval of 5.
    EXPECT_EQ(core.CheckInterval(), 5);
    // MaxWaitNotFindTime is given in seconds and reported in milliseconds: 7 gives 7000.
    EXPECT_EQ(core.MaxWaitTime(), 7000);
    ASSERT_EQ(core.Jobs().Count(), 2);
    // Under R13 a job restored while it was uploading comes back paused.
    EXPECT_TRUE(core.Jobs().Items(0)->InPause());
    EXPECT_EQ(TTrsMainForm::UpdateItemState(core.Jobs().Items(0)), dsUploadPaused);
    EXPECT_TRUE(FView.TrayShown);
    const std::string user = core.UserId();
    EXPECT_EQ(user.size(), 38u);
    // The 38-character user id is stored in the registry hive, and it is read back on the next
    // start.
    EXPECT_EQ(TRegistryHive().ReadValue("Software\\Corvalen", "Vexdraw")->Text, user);
    EXPECT_EQ(FReg->ReadString("System", "OEMVersion", ""), "Vexdraw");
    // A different upgrade address is planted so the next start can show whether it gets replaced.
    FReg->WriteString("System", "OnLineUpgradeUrl", "http://elsewhere/x");
    FCore.reset();

    // The same user again; the registry's upgrade address is replaced.
    TTrsMainForm& again = StartCore();
    EXPECT_EQ(again.UserId(), user);
    EXPECT_EQ(FReg->ReadString("System", "OnLineUpgradeUrl", ""),
              "http://127.0.0.1:8080/OnLineUpgrade/Service/UpgradeManageSvr.assx");
    FReg->WriteString("System", "OnLineUpgradeUrl", "http://elsewhere/x");
    FCore.reset();

    // The older release: restored jobs keep their flags, the user is the job
    // list's identifier, and an upgrade address already there stays.
    SetRelease(TRelease::R11);
    TTrsMainForm& old = StartCore();
    EXPECT_FALSE(old.Jobs().Items(0)->InPause());
    EXPECT_NE(old.UserId(), user);
    EXPECT_EQ(old.UserId(), old.Jobs().UniqIDStr());
    EXPECT_EQ(FReg->ReadString("System", "OnLineUpgradeUrl", ""), "http://elsewhere/x");
    // Saving writes the identifier with the list, so a reload gives the same user id.
    old.SaveJobList();
    TFileAttribs saved;
    saved.LoadFromFile(FHome + "/Sys/ActiveFiles.db");
    ASSERT_NE(saved.PUniqID(), nullptr);
    EXPECT_EQ(saved.UniqIDStr(), old.UserId());
}

TEST_F(Controller, DamagedJobListStartsEmptyAndClosingSavesOrHides) {
    fs::create_directories(FHome + "/Sys");
    // A job list that cannot be parsed leaves the controller with an empty list instead of failing
    // to start.
    WriteAll(FHome + "/Sys/ActiveFiles.db", "garbage!");
    SetIni("SvrManUrl", "");
    SetIni("Port", "1");
    TTrsMainForm& core = StartCore();
    EXPECT_EQ(core.Jobs().Count(), 0);
    const std::string d = MakeDrawing("x/图纸.dwg", 100, 3);
    core.AddFile(d);
    // Neither adding the same path twice nor adding a copy whose extension differs only in case
    // creates a second job.
    core.AddFile(d);
    std::string upper = d;
    upper.replace(upper.size() - 3, 3, "DWG");
    fs::copy_file(d, upper);
    core.AddFile(upper);
    ASSERT_EQ(core.Jobs().Count(), 1);
    EXPECT_EQ(core.Jobs().Items(0)->HashCode(), FileMD5(d));
    EXPECT_EQ(FView.Rows.size(), 1u);

    // Closing with false hides the window to the tray, shows a balloon, and saves the job list.
    core.CloseQuery(false);
    EXPECT_TRUE(FView.Hidden);
    EXPECT_EQ(FView.Balloon, "Nimbrel|缩小到托盘，程序将继续工作。");
    TFileAttribs saved;
    saved.LoadFromFile(FHome + "/Sys/ActiveFiles.db");
    EXPECT_EQ(saved.Count(), 1);

    // A save that cannot be written is logged; the list in memory stays.
    fs::remove_all(FHome + "/Sys");
    // A plain file where the Sys folder should be makes the save fail.
    WriteAll(FHome + "/Sys", "a file where the folder should be");
    core.CloseQuery(true);
    EXPECT_EQ(core.Jobs().Count(), 1);
}

TEST_F(Controller, AddFilesReadsDrawingsAwayFromTheMainLoopAndAddsThemInOrder) {
    SetIni("SvrManUrl", "");
    SetIni("Port", "1");
    TTrsMainForm& core = StartCore();
    std::vector<std::string> drawings;
    for (unsigned i = 0; i < 7; ++i) drawings.push_back(MakeDrawing("in/图" + std::to_string(i) + ".dwg", 300000 + i, i));
    // Drawing 3 is added first, so it heads the row order checked below.
    core.AddFile(drawings[3]);
    WriteAll(Path("in/note.txt"), "not a drawing");

    // A call handed to the main loop runs while the drawings are read; this
    // one rewrites the first drawing, most likely after it was read, and its
    // job must describe the new content either way.
    bool served = false;
    // This call runs on the main loop while AddFiles is reading drawings, and it rewrites drawing
    // 0 after a 200 ms pause.
    FUi.Queue([&] {
        served = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        WriteAll(drawings[0], "AC1018 rewritten while it was being added");
    });
    // The dropped list also holds a second copy of drawing 1, a text file and a missing path, and
    // none of these may add a job.
    std::vector<std::string> dropped = drawings;
    dropped.push_back(drawings[1]);
    dropped.push_back(Path("in/note.txt"));
    dropped.push_back(Path("in/missing.dwg"));
    core.AddFiles(dropped);

    EXPECT_TRUE(served);
    ASSERT_EQ(core.Jobs().Count(), 7);
    ASSERT_EQ(FView.Rows.size(), 7u);
    // Drawing 3 comes first because it was added before the others; the rest follow in dropped
    // order.
    const std::vector<size_t> order{3, 0, 1, 2, 4, 5, 6};
    for (size_t row = 0; row < order.size(); ++row) {
        const TFileAttrib* job = FView.Rows[row];
        const std::string& d = drawings[order[row]];
        EXPECT_EQ(job->Filename(), d);
        EXPECT_EQ(job->HashCode(), FileMD5(d)) << d;
        EXPECT_EQ(job->Size(), static_cast<int64_t>(fs::file_size(d))) << d;
        // Size, hash and date must all match the file on disk, so a job describes the rewritten
        // content of drawing 0.
        EXPECT_EQ(job->ModiDate(), TTrsMainForm::GetFileModifyTime(d)) << d;
    }
}

} // namespace
