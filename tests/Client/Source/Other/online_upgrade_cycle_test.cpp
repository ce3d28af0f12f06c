/*
 * Drives whole upgrade cycles against the reference upgrade service and checks what the worker
 * leaves behind. The fixture serves files and a manifest from a folder on a loopback port. Each
 * request is recorded, and a hook can act on it before it is answered. Each test starts the
 * worker, wakes it with RunCycle, and waits for the messages posted to the two recording windows
 * and for the downloads to end. It then compares the downloaded files, the piece requests, the
 * progress records and the texts. Manifest lines read class|version|local name|served path, with
 * an optional digest after a fifth bar.
 */
#include "upgrade_fixture.h"

#include "platform/file_version.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <map>

namespace {

// The manifest gives the notes entry the worker's own constant as its local name, so the test
// follows that constant if it changes.
const std::string kNotes = TWorker::kUpgradeNotesFile;

// Copies and sorts the list, so comparisons do not depend on the order in which the worker filled
// it.
std::vector<std::string> Sorted(const TStrings& list) {
    std::vector<std::string> v(list.begin(), list.end());
    std::sort(v.begin(), v.end());
    return v;
}

// Start offsets of the GetFileData requests for one served path, in the order the service saw
// them. The path is matched with the backslashes the manifest used.
std::vector<int32_t> StartsOf(const std::vector<TPieceRequest>& pieces, const std::string& fileName) {
    std::vector<int32_t> starts;
    for (const TPieceRequest& p : pieces)
        if (p.FileName == fileName)
            starts.push_back(p.StartPos);
    return starts;
}

// Digests through the program's own StreamMD5, so an announced digest matches exactly when the
// bytes are the same.
std::string Md5Of(const std::string& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return StreamMD5(s);
}

class UpgradeCycle : public UpgradeWithService {
protected:
    // A library registered under "Installed Library" with its Wurl.ini.
    void InstallLibrary(const std::string& name, const std::string& cls, const std::string& version) {
        const std::string dir = Path("libs/" + name) + "/";
        std::filesystem::create_directories(dir);
        WriteAll(dir + "Wurl.ini", "[System]\r\nWURLLB=" + cls + "\r\nVer=" + version + "\r\n");
        TRegistryHive().WriteString("Software\\Corvalen\\VexdrawFile\\Installed Library\\" + name, "path",
                                    dir);
    }
    // Copies each record inside the ReadProgress callback, so the test can read them after the
    // callback has returned.
    std::vector<std::unique_ptr<TDownLoadFileRec>> Progress() const {
        std::vector<std::unique_ptr<TDownLoadFileRec>> records;
        FWorker->ReadProgress([&](const TDownLoadFileList& list) {
            for (int i = 0; i < list.Count(); ++i) {
                records.push_back(std::make_unique<TDownLoadFileRec>());
                records.back()->AssignFrom(list.Items(i));
            }
        });
        return records;
    }
    // A file counts only when it exists in the download folder and holds exactly the expected
    // bytes; a partial or stale file fails.
    bool HoldsFile(const std::string& name, const std::string& bytes) const {
        return std::filesystem::exists(DownloadPath(name)) && ReadAll(DownloadPath(name)) == bytes;
    }
};

// Several files of two classes arrive in pieces; a partial file from an
// earlier cycle is continued from its length; a file whose digest is not the
// announced one is deleted and reported. Completion is told once, only when
// every file is there and verified, and an empty offer leaves the texts.
TEST_F(UpgradeCycle, OfferOfTwoClassesToCompletion) {
    InstallLibrary("LibA", "WURL01", "2.0.0.0");
    const std::string exe = Serve("Vexdraw/ExeUpData.zip", RandomBytes(300000, 1));
    const std::string notes = Serve("Vexdraw/notes.chm", RandomBytes(10000, 2));
    const std::string wurl = Serve("Wurl/wurl.dat", RandomBytes(200000, 3));
    const std::string bad = Serve("Wurl/bad.dat", RandomBytes(140000, 4));
    // A digest announced in capitals is the same digest.
    std::string upperMd5 = Md5Of(wurl);
    // Upper-cases every hex digit of the announced digest, to show that the comparison ignores
    // case.
    for (char& c : upperMd5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> manifest = {"Vexdraw|1.0.0.14|ExeUpData.zip|Vexdraw\\ExeUpData.zip",
                                               "Vexdraw|1.0.0.15|" + kNotes + "|Vexdraw\\notes.chm",
                                               "WURL01|2.0.0.1|wurl.dat|Wurl\\wurl.dat|" + upperMd5};
    std::vector<std::string> withBadDigest = manifest;
    // The fourth file is announced with the digest of other content, so it must fail verification
    // after it has been fully fetched.
    withBadDigest.push_back("WURL01|2.0.0.2|bad.dat|Wurl\\bad.dat|" + Md5Of("something else"));
    SetManifest(withBadDigest);
    std::string paraList;
    // Runs on a server thread and keeps the UserKey and paraList of the offer request, joined by a
    // bar.
    OnRequest = [&](const std::string& command, const httplib::Request& req) {
        if (command == "GetUpgradeListByParaList")
            paraList = DecodeParamValue(req.get_param_value("UserKey")) + "|" +
                       DecodeParamValue(req.get_param_value("paraList"));
    };

    StartWorker();
    std::filesystem::create_directories(FWorker->DownloadFolder());
    // Leaves 100000 of the 300000 bytes from an earlier cycle, so the download must continue at
    // that length instead of starting over.
    WriteAll(DownloadPath("ExeUpData.zip"), exe.substr(0, 100000));

    // --- cycle 1: one file fails its digest
    EXPECT_EQ(RunCycle(), 0);
    // State messages are posted, so the test waits until four have arrived before it looks at the
    // results.
    ASSERT_TRUE(WaitForMessages(*FMain, TWorker::MSG_UPGRADE_STATE, 4));
    EXPECT_TRUE(FWorker->WaitForDownloads(60000));

    EXPECT_TRUE(HoldsFile("ExeUpData.zip", exe));
    EXPECT_TRUE(HoldsFile(kNotes, notes));
    EXPECT_TRUE(HoldsFile("wurl.dat", wurl));
    EXPECT_FALSE(std::filesystem::exists(DownloadPath("bad.dat")));
    // The download resumes at 100000, and the next piece starts at 100000 + 131072 = 231072. A
    // third piece would start at 362144, past the 300000 bytes, so there are only two.
    EXPECT_EQ(StartsOf(Pieces(), "Vexdraw\\ExeUpData.zip"), (std::vector<int32_t>{100000, 231072}));
    // bad.dat has 140000 bytes: one piece at 0 and one at 131072. It is fetched in full before its
    // digest is checked.
    EXPECT_EQ(StartsOf(Pieces(), "Wurl\\bad.dat"), (std::vector<int32_t>{0, 131072}));
    // The UserKey sent with the offer request is the mac id that StartWorker set.
    EXPECT_EQ(paraList.substr(0, paraList.find('|')), "@@00A1B2C3D4E5F6");
    EXPECT_NE(paraList.find("<SoftName>LibA</SoftName>"), std::string::npos) << paraList;

    // Names as DisplayName gives them: the exact ExeUpData.zip name is shown with its fixed text,
    // and the other files by their versions.
    EXPECT_EQ(Sorted(FWorker->DownLoadedFiles()),
              (std::vector<std::string>{"1.0.0.15", "2.0.0.1", "主程序"}));
    EXPECT_EQ(Sorted(FWorker->DownLoadedFailFiles()), std::vector<std::string>{"2.0.0.2"});
    // The hit text counts two classes, three finished files and one failed file. The up message
    // repeats it.
    EXPECT_EQ(FWorker->HitMessage(),
              "总共需要更新的软件及库有2个\r已经下载完成的文件有3个\r下载失败的文件有1个");
    EXPECT_EQ(FWorker->UpMsg(), FWorker->HitMessage());
    // There is one record per class. The FileName is the display name of the class's last manifest
    // line, and ItemIndex is where that class's lines begin (0 and 2).
    const auto progress = Progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]->SoftClassify(), "Vexdraw");
    EXPECT_EQ(progress[0]->FileName(), "1.0.0.15");
    // 300000 (ExeUpData.zip) + 10000 (notes) = 310000 bytes for the program class. All of them are
    // received, including the 100000 bytes that were already there.
    EXPECT_EQ(progress[0]->FileSize(), 310000);
    EXPECT_EQ(progress[0]->ReceiveSize(), 310000);
    EXPECT_EQ(progress[0]->ItemIndex(), 0);
    EXPECT_EQ(progress[0]->ErrorMsg(), "");
    EXPECT_EQ(progress[1]->SoftClassify(), "WURL01");
    EXPECT_EQ(progress[1]->FileName(), "2.0.0.2");
    // 200000 + 140000 = 340000 bytes announced for WURL01.
    EXPECT_EQ(progress[1]->FileSize(), 340000);
    EXPECT_EQ(progress[1]->ReceiveSize(), 200000); // the deleted file's bytes no longer count
    EXPECT_EQ(progress[1]->ItemIndex(), 2);
    EXPECT_EQ(progress[1]->ErrorMsg(), "下载文件 2.0.0.2 失败, 校验错误。");

    // A cycle with a failed file never reports completion: every state message carries LParam 0.
    for (const TSeenMessage& m : FMain->Messages(TWorker::MSG_UPGRADE_STATE))
        EXPECT_EQ(m.LParam, 0);
    const std::vector<TSeenMessage> mainStatus = FMain->Messages(TWorker::MSG_UPGRADE_STATUS);
    // The main window gets exactly one posted status message, with WParam 0, in this cycle.
    ASSERT_EQ(mainStatus.size(), 1u);
    EXPECT_FALSE(mainStatus[0].Sent);
    EXPECT_EQ(mainStatus[0].WParam, 0); // downloads begin
    // Status texts are sent to the upgrade window in this order before any download starts.
    EXPECT_EQ(FUp->StatusTexts(),
              (std::vector<std::string>{"正在关闭升级程序", "正在检查升级程序", "服务器链接成功……",
                                        "正在获取升级内容…", "正在检查升级列表…"}));
    // The notice arrives on its own time after the downloads, so the test serves the main thread
    // until the 1/2 pair shows up.
    ASSERT_TRUE(RunUntil([&] {
        for (const TSeenMessage& m : FUp->Messages(TWorker::MSG_UPGRADE_NOTICE))
            if (m.WParam == 1 && m.LParam == 2)
                return true;
        return false;
    }));
    const std::vector<TSeenMessage> progressMessages = FUp->Messages(TWorker::MSG_UPGRADE_PROGRESS);
    ASSERT_FALSE(progressMessages.empty());
    EXPECT_EQ(progressMessages[0].LParam, 0);
    // The first progress message has LParam 0 and a non-zero WParam.
    EXPECT_NE(progressMessages[0].WParam, 0);

    // --- cycle 2: the publisher fixes the file; everything arrives
    std::vector<std::string> fixed = manifest;
    // The same file, now announced without a digest, so its fetched bytes are accepted as they
    // are.
    fixed.push_back("WURL01|2.0.0.2|bad.dat|Wurl\\bad.dat");
    SetManifest(fixed);
    FMain->Clear();
    FUp->Clear();
    // Only piece requests made after this count belong to cycle 2.
    const size_t piecesBefore = Pieces().size();
    // Checked on the window's thread as the completion arrives.
    auto completions = std::make_shared<std::atomic<int>>(0);
    auto allThere = std::make_shared<std::atomic<bool>>(false);
    // The handler runs on the window's thread. Its state lives in shared pointers, so the copies
    // captured by value stay valid until the handler is removed.
    FMain->SetOnMessage([=, this](const TSeenMessage& m) {
        if (m.Msg != TWorker::MSG_UPGRADE_STATE || m.LParam != 1)
            return;
        // Only the first completion checks the files, so allThere shows whether all four were in
        // place at the moment completion was announced.
        if (*completions == 0)
            *allThere = HoldsFile("ExeUpData.zip", exe) && HoldsFile(kNotes, notes) &&
                        HoldsFile("wurl.dat", wurl) && HoldsFile("bad.dat", bad);
        ++*completions;
    });
    EXPECT_EQ(RunCycle(), 0);
    ASSERT_TRUE(WaitForMessages(*FMain, TWorker::MSG_UPGRADE_STATE, 4));
    EXPECT_TRUE(FWorker->WaitForDownloads(60000));
    // The test waits for the handler to have counted a completion before it removes the handler
    // and reads the counters.
    ASSERT_TRUE(RunUntil([&] { return *completions > 0; }));
    FMain->SetOnMessage(nullptr);
    const std::vector<TSeenMessage> states = FMain->Messages(TWorker::MSG_UPGRADE_STATE);
    // Completion is told exactly once, even though several downloads end in this cycle.
    EXPECT_EQ(*completions, 1);
    EXPECT_EQ(states.back().LParam, 1);
    EXPECT_TRUE(*allThere);
    EXPECT_EQ(FWorker->UpMsg(), "成功下载更新包4个");
    // Files already there are checked, not fetched again.
    const std::vector<TPieceRequest> pieces = Pieces();
    // Only bad.dat is fetched again, at 0 and 131072, so exactly two new pieces. The three
    // verified files are checked without a request.
    EXPECT_EQ(StartsOf({pieces.begin() + static_cast<long>(piecesBefore), pieces.end()}, "Wurl\\bad.dat"),
              (std::vector<int32_t>{0, 131072}));
    EXPECT_EQ(pieces.size() - piecesBefore, 2u);
    ASSERT_TRUE(RunUntil([&] {
        for (const TSeenMessage& m : FUp->Messages(TWorker::MSG_UPGRADE_NOTICE))
            if (m.WParam == 0 && m.LParam == 1)
                return true;
        return false;
    }));
    // Kept to show that cycle 3 leaves this text untouched.
    const std::string hit = "总共需要更新的软件及库有2个\r已经下载完成的文件有4个";
    EXPECT_EQ(FWorker->HitMessage(), hit);

    // --- cycle 3: nothing newer on offer; the texts stay
    SetManifest({"Vexdraw|1.0.0.13|ExeUpData.zip|Vexdraw\\ExeUpData.zip"});
    FMain->Clear();
    FUp->Clear();
    EXPECT_EQ(RunCycle(), 0);
    ASSERT_TRUE(WaitForMessages(*FMain, TWorker::MSG_UPGRADE_STATUS, 1));
    const TSeenMessage nothing = FMain->Messages(TWorker::MSG_UPGRADE_STATUS)[0];
    // The main window is told with WParam -1 and LParam -3.
    EXPECT_EQ(nothing.WParam, -1);
    EXPECT_EQ(nothing.LParam, -3);
    const std::vector<TSeenMessage> up = FUp->Messages(TWorker::MSG_UPGRADE_STATUS);
    // The upgrade window gets the same pair as a sent message. The recorder reads no text for
    // LParam -3.
    EXPECT_TRUE(up.back().Sent && up.back().WParam == -1 && up.back().LParam == -3);
    EXPECT_EQ(FWorker->HitMessage(), hit);
    // The counts from cycle 2 (two classes, four files) survive the empty offer.
    EXPECT_EQ(FWorker->AllDownLoadFileCount(), 2);
    EXPECT_EQ(FWorker->AllDownLoadFileProgress(), 4);
}

// Files that cannot be had: each fails with its own text, leaves no file and
// takes its bytes back from its class.
TEST_F(UpgradeCycle, FilesThatFail) {
    // Four libraries of four classes, each at 1.0, so each manifest line is newer and each class
    // fails on its own.
    InstallLibrary("L1", "C1", "1.0");
    InstallLibrary("L2", "C2", "1.0");
    InstallLibrary("L3", "C3", "1.0");
    InstallLibrary("L4", "C4", "1.0");
    Serve("m/ExeUpData.zip", RandomBytes(1000, 5));
    // An empty served file.
    Serve("z/zero.dat", "");
    Serve("s/stall.dat", RandomBytes(200000, 6));
    Serve("e/evil.dat", RandomBytes(1000, 7));
    SetManifest({"C1|2.0|ExeUpData.zip|m/ExeUpData.zip", "C2|2.1|zero.dat|z/zero.dat",
                 "C3|2.2|stall.dat|s/stall.dat", "C4|2.3|../evil.dat|e/evil.dat"});
    // The stalled file is gone from the service once its first piece is asked for.
    OnRequest = [&](const std::string& command, const httplib::Request& req) {
        // The first GetFileData for stall.dat truncates the served file, so this piece and every
        // later one come back empty.
        if (command == "GetFileData" && DecodeParamValue(req.get_param_value("fileName")) == "s/stall.dat")
            std::filesystem::resize_file(FRoot + "s/stall.dat", 0);
    };
    StartWorker();
    std::filesystem::create_directories(FWorker->DownloadFolder());
    // The stale local file has 1500 bytes against the 1000 offered, so it cannot be a prefix of
    // the offered file.
    WriteAll(DownloadPath("ExeUpData.zip"), RandomBytes(1500, 8)); // longer than offered

    EXPECT_EQ(RunCycle(), 0);
    ASSERT_TRUE(WaitForMessages(*FMain, TWorker::MSG_UPGRADE_STATE, 4));
    EXPECT_TRUE(FWorker->WaitForDownloads(60000));

    EXPECT_EQ(Sorted(FWorker->DownLoadedFailFiles()),
              (std::vector<std::string>{"2.1", "2.2", "2.3", "主程序"}));
    EXPECT_EQ(FWorker->DownLoadedFiles().Count(), 0);
    const auto progress = Progress();
    ASSERT_EQ(progress.size(), 4u);
    // Each class has its own text. C2's text has no closing full stop.
    const std::map<std::string, std::string> errors = {{"C1", "下载文件 主程序 失败。"},
                                                       {"C2", "下载文件 2.1 失败"},
                                                       {"C3", "下载文件 2.2 失败。"},
                                                       {"C4", "下载文件 2.3 失败。"}};
    for (const auto& r : progress) {
        EXPECT_EQ(r->ErrorMsg(), errors.at(r->SoftClassify())) << r->SoftClassify();
        // Failed files give their bytes back: every class ends at ReceiveSize 0.
        EXPECT_EQ(r->ReceiveSize(), 0) << r->SoftClassify();
    }
    // Every empty answer is asked again at offset 0, until kMaxEmptyPieces requests have been
    // made.
    EXPECT_EQ(StartsOf(Pieces(), "s/stall.dat"), std::vector<int32_t>(TWorker::kMaxEmptyPieces, 0));
    // No failure leaves a file in the download folder, including the over-long one that was
    // already there.
    EXPECT_TRUE(std::filesystem::is_empty(FWorker->DownloadFolder()));
    // The name with a parent step is refused, and no evil.dat appears in the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(FDirs->Tmp() + "evil.dat"));
    // The over-long local file and the empty served file fail without a single piece request.
    EXPECT_TRUE(StartsOf(Pieces(), "m/ExeUpData.zip").empty());
    EXPECT_TRUE(StartsOf(Pieces(), "z/zero.dat").empty());
    // With every file failed, no state message reports completion.
    for (const TSeenMessage& m : FMain->Messages(TWorker::MSG_UPGRADE_STATE))
        EXPECT_EQ(m.LParam, 0);
}

// While the files of one cycle still arrive, the next cycle neither empties
// their records nor starts the same downloads again.
TEST_F(UpgradeCycle, NextCycleWaitsForRunningDownloads) {
    // 300000 bytes need three pieces, at 0, 131072 and 262144.
    const std::string slow = Serve("slow.dat", RandomBytes(300000, 9));
    SetManifest({"Vexdraw|1.0.0.14|slow.dat|slow.dat"});
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    // Blocks the server thread on the second piece until the test releases it, or for at most 30
    // seconds, and signals once it is held.
    OnRequest = [&](const std::string& command, const httplib::Request& req) {
        if (command != "GetFileData" || req.get_param_value("startPos") != "131072")
            return;
        std::unique_lock guard(lock);
        held = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
    };
    StartWorker();
    EXPECT_EQ(RunCycle(), 0);
    {
        std::unique_lock guard(lock);
        // The first cycle's download is now held inside its second piece.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return held; }));
    }
    const size_t commands = Commands().size();
    // The second cycle asks nothing of the service and keeps the running download's record: one
    // file counted, one download running.
    EXPECT_EQ(RunCycle(), 0);
    EXPECT_EQ(Commands().size(), commands); // no offer asked for, no piece
    EXPECT_EQ(FWorker->AllDownLoadFileCount(), 1);
    EXPECT_EQ(FWorker->DownloadsRunning(), 1);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    // After the release the held download finishes and reports completion.
    ASSERT_TRUE(RunUntil([&] {
        const std::vector<TSeenMessage> states = FMain->Messages(TWorker::MSG_UPGRADE_STATE);
        return !states.empty() && states.back().LParam == 1;
    }));
    EXPECT_TRUE(HoldsFile("slow.dat", slow));
    EXPECT_EQ(StartsOf(Pieces(), "slow.dat"), (std::vector<int32_t>{0, 131072, 262144}));
}

// The updater: a running one is closed through its window, and a newer
// verified copy takes its place; the worker never starts it.
class UpgradeUpdater : public UpgradeCycle {
protected:
    // The updater lives in the program folder under the worker's own file name.
    std::string Updater() const { return FHome + TWorker::kUpdaterFile; }
    // Joins the sent status texts from index first on, each followed by a bar, so one comparison
    // covers a whole sequence.
    std::string StatusTextsFrom(size_t first) const {
        std::string all;
        const std::vector<std::string> texts = FUp->StatusTexts();
        for (size_t i = first; i < texts.size(); ++i)
            all += texts[i] + "|";
        return all;
    }
    // A stand-in for a newer updater: bytes that carry the version marker.
    static std::string NewUpdater(const std::string& version) {
        // The random bytes around the marker keep the size realistic. The version follows the
        // marker and ends at a space.
        return RandomBytes(200000, 11) + VEXDRAW_FILE_VERSION_MARKER("") + version + " " +
               RandomBytes(1000, 12);
    }
};

TEST_F(UpgradeUpdater, RunningUpdaterClosedThenReplaced) {
    // A built updater is copied into place and started from there. Its line on the desktop shows
    // that its window is up.
    std::filesystem::copy_file(VEXDRAW_QUELLIS, Updater());
    TChildProcess running({Updater()});
    ASSERT_TRUE(running.WaitForLine("on the desktop", std::chrono::seconds(30)));
    const std::string fresh = Serve("Quellis/Quellis.exe", NewUpdater("1.0.0.2"));
    SetManifest({"Quellis|1.0.0.2|Quellis.exe|Quellis/Quellis.exe"});
    std::vector<std::string> asked;
    OnRequest = [&](const std::string& command, const httplib::Request& req) {
        if (command == "GetUpgradeList")
            asked.push_back(DecodeParamValue(req.get_param_value("softClassify")) + " " +
                            DecodeParamValue(req.get_param_value("softVersion")));
    };
    // A delay of 0 is clamped to 200 ms, and the worker pauses in 5 steps (see
    // UpgradeRules.UpdaterPause).
    FReg->WriteString("System", "UpdateDelay", "0");
    StartWorker();

    EXPECT_EQ(RunCycle(), 0);
    // The worker closes the running updater through its window, and the process exits with 0.
    EXPECT_EQ(running.Wait(), 0); // closed by its window's close message
    EXPECT_EQ(ReadAll(Updater()), fresh);
    // The replaced program keeps the owner's execute bit.
    EXPECT_EQ(std::filesystem::status(Updater()).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    // The temporary download is moved into place, so no copy is left.
    EXPECT_FALSE(std::filesystem::exists(FDirs->Tmp() + "Quellis.exe"));
    EXPECT_EQ(StatusTextsFrom(0),
              "正在关闭升级程序|正在检查升级程序|服务器链接成功……|正在升级升级组件……|升级组件升级成功|"
              "正在获取升级内容…|正在检查升级列表…|");

    // Now current: asked about with its new version, nothing fetched.
    const size_t texts = FUp->StatusTexts().size();
    EXPECT_EQ(RunCycle(), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"Quellis 1.0.0.1", "Quellis 1.0.0.2"}));
    EXPECT_EQ(StatusTextsFrom(texts),
              "正在关闭升级程序|正在检查升级程序|服务器链接成功……|正在获取升级内容…|正在检查升级列表…|");
}

TEST_F(UpgradeUpdater, ClosingTheUpdaterWindow) {
    FReg->WriteString("System", "UpdateDelay", "0");
    StartWorker();
    // With no updater window the worker does not pause and returns 0.
    EXPECT_EQ(FWorker->CloseRunningUpdater(), 0); // none there: no pause
    TChildProcess running({VEXDRAW_QUELLIS});
    ASSERT_TRUE(running.WaitForLine("on the desktop", std::chrono::seconds(30)));
    // With a window it returns 5, the pause steps for a delay of 0.
    EXPECT_EQ(FWorker->CloseRunningUpdater(), 5);
    EXPECT_EQ(running.Wait(), 0);
    // Returns 0 when no desktop window is titled with the updater's name.
    EXPECT_EQ(FindDesktopWindow([](const std::string& t) { return t == "Quellis"; }), 0u);
}

// An updater that cannot be brought up to date ends the cycle before any
// offer is asked for, and each way of failing leaves what the next cycle needs.
TEST_F(UpgradeUpdater, UpdaterFailures) {
    const std::string fresh = Serve("Quellis/Quellis.exe", NewUpdater("1.0.0.2"));
    const std::string tmp = FDirs->Tmp() + "Quellis.exe";
    StartWorker();
    // Each failure posts -1/0 to the main window. The last two texts sent to the upgrade window
    // are the failure pair, and no offer list is requested.
    auto expectFailedCycle = [&](const char* why) {
        FMain->Clear();
        FUp->Clear();
        EXPECT_EQ(RunCycle(), 0) << why;
        ASSERT_TRUE(WaitForMessages(*FMain, TWorker::MSG_UPGRADE_STATUS, 1)) << why;
        const TSeenMessage m = FMain->Messages(TWorker::MSG_UPGRADE_STATUS)[0];
        EXPECT_TRUE(m.WParam == -1 && m.LParam == 0) << why;
        const std::vector<std::string> texts = FUp->StatusTexts();
        ASSERT_GE(texts.size(), 2u) << why;
        EXPECT_EQ(texts[texts.size() - 2], "升级组件升级失败！") << why;
        EXPECT_EQ(texts.back(), "更新升级程序失败，请重新运行！") << why;
        for (const std::string& c : Commands())
            EXPECT_NE(c, "GetUpgradeListByParaList") << why;
    };

    // The announced digest is not the file's: the download is removed.
    SetManifest({"Quellis|1.0.0.2|Quellis.exe|Quellis/Quellis.exe|" + Md5Of("other")});
    expectFailedCycle("digest");
    EXPECT_FALSE(std::filesystem::exists(tmp));
    // A failed digest also leaves no updater in the program folder.
    EXPECT_FALSE(std::filesystem::exists(Updater()));

    // A stale download longer than the offer is removed, not kept failing.
    SetManifest({"Quellis|1.0.0.2|Quellis.exe|Quellis/Quellis.exe"});
    // The stale download is four bytes longer than the offer, so it cannot be continued.
    WriteAll(tmp, fresh + "tail");
    expectFailedCycle("overlong");
    EXPECT_FALSE(std::filesystem::exists(tmp));

    // A verified copy that cannot replace the old program stays for the next cycle.
    std::filesystem::create_directories(Updater());
    expectFailedCycle("not replaceable");
    EXPECT_EQ(ReadAll(tmp), fresh);

    // With the directory gone, the next cycle uses the kept copy: no new piece, the copy is moved
    // into place, and success is reported.
    std::filesystem::remove(Updater());
    const size_t pieces = Pieces().size();
    FUp->Clear();
    EXPECT_EQ(RunCycle(), 0);
    EXPECT_EQ(Pieces().size(), pieces); // the kept copy was used
    EXPECT_EQ(ReadAll(Updater()), fresh);
    EXPECT_FALSE(std::filesystem::exists(tmp));
    const std::vector<std::string> texts = FUp->StatusTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "升级组件升级成功"), texts.end());
}

} // namespace
