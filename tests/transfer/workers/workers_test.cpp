// Upload and download workers against the real conversion server on
// loopback, with a relay in between that records the commands sent.
#include "transfer/workers/file_threads.h"

#include "foundation/logging/log_utils.h"
#include "peers/convd/convd_server.h"
#include "platform/system.h"
#include "transfer/md5.h"
#include "transfer/trans_file.h"

#include "tests/transfer/test_data.h"
#include "tests/transfer/workers/command_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int32_t BS = DefaultTransBlockSize;
const std::string UserId = "u1";
using Words = std::vector<std::string>;

class TRecordingLog : public TLogServerBase {
public:
    void Log(int32_t level, const std::string&, const std::string& action, const std::string& msg) override {
        std::lock_guard lock(FLock);
        FEntries.push_back(std::to_string(level) + " " + action + " " + msg);
    }
    bool Has(int32_t level, const std::string& action, const std::string& msg = {}) {
        std::lock_guard lock(FLock);
        const std::string head = std::to_string(level) + " " + action + " " + msg;
        for (const auto& e : FEntries)
            if (e.rfind(head, 0) == 0) return true;
        return false;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FEntries;
};

class TRecordingProgress : public IProgress {
public:
    explicit TRecordingProgress(IMainThread& ui) : FUi(ui) {}
    void Progress(int32_t done, int32_t total) override {
        if (!FUi.IsMainThread()) OffMainThread = true;
        Reports.emplace_back(done, total);
        if (OnReport) OnReport(done);
    }
    void ProgressEx(int32_t, int32_t, int32_t, int32_t) override {}
    void BeginProgress() override {}
    void EndProgress() override {}

    std::vector<std::pair<int32_t, int32_t>> Reports;
    bool OffMainThread = false;
    std::function<void(int32_t done)> OnReport; // main thread

private:
    IMainThread& FUi;
};

struct TCompletion {
    int Calls = 0;
    int32_t Result = 1;
    std::string Sou, Tag;
    TFileThread* Sender = nullptr;
    bool OnMainThread = false;
    std::function<void()> Then; // runs inside the handler
};

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
    TTcpServer probe([](TTcpConnection&) {});
    probe.Listen("127.0.0.1", 0);
    const uint16_t port = probe.Port();
    probe.Stop();
    return port;
}

// Every block start of a file of size bytes from block first on.
std::vector<int64_t> BlockStarts(int64_t size, int32_t first = 0) {
    std::vector<int64_t> starts;
    for (int64_t s = int64_t(first) * BS; s < size; s += BS) starts.push_back(s);
    return starts;
}

std::vector<int64_t> BlockNumbers(int32_t first, int32_t end) {
    std::vector<int64_t> numbers;
    for (int32_t b = first; b < end; ++b) numbers.push_back(b);
    return numbers;
}

class WorkersTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetLogServer(FLog);
        StartServer(0);
        FRelay = std::make_unique<TCommandRelay>(FServer->Port());
    }
    void TearDown() override {
        // A worker holds its progress sink until it is freed: when every sink
        // has gone, no worker is left to outlive the test.
        EXPECT_TRUE(WaitProcessing(
            FUi, [&] { return std::all_of(FSinks.begin(), FSinks.end(), [](auto& w) { return w.expired(); }); },
            60000))
            << "a worker did not free itself";
        FRelay.reset();
        FServer.reset();
        SetLogServer(nullptr);
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }

    void StartServer(uint16_t port) {
        TConvdOptions options;
        options.Port = port;
        options.Root = Path("server");
        FServer = std::make_unique<TConvdServer>(options);
    }
    // Where the server keeps the user's file of that name.
    std::string ServerPath(const std::string& name) { return FServer->Store().PathOf(UserId + "\\" + name); }
    void PutOnServer(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = ServerPath(name);
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, bytes);
    }
    // A local source file; its name on the server is its MD5 text + ".dwg".
    std::string MakeSource(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFile(Path(name), bytes);
        return Path(name);
    }

    // Every worker gets a sink, so that TearDown can tell when it is gone.
    std::shared_ptr<IProgress> Tracked(std::shared_ptr<IProgress> progress) {
        if (!progress) progress = std::make_shared<TRecordingProgress>(FUi);
        FSinks.push_back(progress);
        return progress;
    }
    TFinishedProc Recorder(TCompletion& c) {
        return [&c, this](TFileThread* sender, const std::string& sou, const std::string& tag, int32_t result) {
            ++c.Calls;
            c.Sender = sender;
            c.Sou = sou;
            c.Tag = tag;
            c.Result = result;
            c.OnMainThread = FUi.IsMainThread();
            if (c.Then) c.Then();
        };
    }
    TSendFileThread* StartUpload(TCompletion& c, const std::string& sou, const std::string& tag,
                                 std::shared_ptr<IProgress> progress = nullptr, const std::string& hash = "?",
                                 uint16_t port = 0, bool autoFree = true) {
        auto* thread = new TSendFileThread(FUi, "127.0.0.1", port ? port : FRelay->Port(), autoFree);
        thread->Send("", UserId, sou, tag, hash == "?" ? FileMD5(sou) : hash, Recorder(c), Tracked(progress));
        return thread;
    }
    TGetFileThread* StartDownload(TCompletion& c, const std::string& sou, const std::string& tag,
                                  std::shared_ptr<IProgress> progress = nullptr, uint16_t port = 0,
                                  int32_t retryLimit = DefaultGetRetryCount, bool autoFree = true) {
        auto* thread = new TGetFileThread(FUi, "127.0.0.1", port ? port : FRelay->Port(), autoFree);
        thread->Cli().SetRetryLimit(retryLimit, retryLimit == DefaultGetRetryCount ? DefaultGetRetryInterval : 0);
        thread->Get("", UserId, sou, tag, Recorder(c), Tracked(progress));
        return thread;
    }
    void Await(const TCompletion& c) {
        ASSERT_TRUE(FUi.RunFor(60000, [&] { return c.Calls > 0; })) << "the worker did not finish";
        EXPECT_EQ(c.Calls, 1);
        EXPECT_TRUE(c.OnMainThread);
    }
    TCompletion Upload(const std::string& sou, const std::string& tag,
                       std::shared_ptr<IProgress> progress = nullptr, const std::string& hash = "?") {
        TCompletion c;
        StartUpload(c, sou, tag, std::move(progress), hash);
        Await(c);
        return c;
    }
    TCompletion Download(const std::string& sou, const std::string& tag,
                         std::shared_ptr<IProgress> progress = nullptr) {
        TCompletion c;
        StartDownload(c, sou, tag, std::move(progress));
        Await(c);
        return c;
    }

    std::shared_ptr<TRecordingLog> FLog = std::make_shared<TRecordingLog>();
    TPlainMainThread FUi;
    std::unique_ptr<TConvdServer> FServer;
    std::unique_ptr<TCommandRelay> FRelay;
    std::vector<std::weak_ptr<IProgress>> FSinks;
};

// ---- uploads

TEST_F(WorkersTest, UploadSendsEveryBlockAndRecognisesAFileTheServerHolds) {
    const auto bytes = PatternBytes(3 * BS + 1000);
    const std::string sou = MakeSource("a.dwg", bytes);
    const std::string tag = FileMD5(sou) + ".dwg";
    const int32_t size = static_cast<int32_t>(bytes.size());

    auto progress = std::make_shared<TRecordingProgress>(FUi);
    TCompletion c = Upload(sou, tag, progress, ""); // MD5 text computed by the engine
    EXPECT_EQ(c.Result, 0);
    EXPECT_EQ(c.Sou, sou);
    EXPECT_EQ(c.Tag, tag);
    EXPECT_EQ(FRelay->Words(), (Words{"Open", "Create", "Put", "Put", "Put", "Put", "Close"}));
    EXPECT_EQ(ReadFile(ServerPath(tag)), bytes);
    EXPECT_FALSE(progress->OffMainThread);
    EXPECT_EQ(progress->Reports, (std::vector<std::pair<int32_t, int32_t>>{
                                     {BS, size}, {2 * BS, size}, {3 * BS, size}, {size, size}}));

    // Held with the same MD5 text: nothing but "Open" and "Close".
    FRelay->ClearLog();
    EXPECT_EQ(Upload(sou, tag).Result, 0);
    EXPECT_EQ(FRelay->Words(), (Words{"Open", "Close"}));

    // The engine without the check: "Create" answers with a complete map.
    FRelay->ClearLog();
    TTcpSendFile engine("127.0.0.1", FRelay->Port());
    TFileStream file(sou, fmOpenRead | fmShareDenyWrite);
    bool sTrs = false;
    EXPECT_EQ(engine.Send("", UserId, tag, "", file, sTrs), 0);
    EXPECT_FALSE(sTrs);
    EXPECT_EQ(FRelay->Words(), (Words{"Create", "Close"}));
    sTrs = true;
    EXPECT_EQ(engine.Send("", UserId, tag, "", file, sTrs), 0);
    EXPECT_TRUE(sTrs);
}

TEST_F(WorkersTest, InterruptedUploadResumesWithTheMissingBlocksOnly) {
    struct TCase {
        const char* Name;
        bool ByPause; // else the connection breaks at the third "Put"
        int32_t Result;
        int64_t PutsSent;
    };
    const TCase cases[] = {{"pause", true, TransResult_Stopped, 2},
                           {"broken connection", false, TransResult_NoConnection, 3}};
    uint32_t seed = 1;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        FRelay->ClearLog();
        const auto bytes = PatternBytes(5 * BS + 77, ++seed);
        const std::string sou = MakeSource("b.dwg", bytes);
        const std::string tag = FileMD5(sou) + ".dwg";

        TCompletion first;
        auto progress = std::make_shared<TRecordingProgress>(FUi);
        TSendFileThread* thread = nullptr;
        if (t.ByPause)
            progress->OnReport = [&](int32_t done) {
                if (done == 2 * BS) thread->Pause();
            };
        else
            FRelay->CutAfterPuts(2);
        thread = StartUpload(first, sou, tag, progress);
        Await(first);
        EXPECT_EQ(first.Result, t.Result);
        EXPECT_EQ(FRelay->Field("Put", 2), BlockNumbers(0, t.PutsSent));
        if (!t.ByPause) {
            EXPECT_TRUE(FLog->Has(llDebug, "Send"));
        }

        FRelay->ClearLog();
        EXPECT_EQ(Upload(sou, tag).Result, 0);
        EXPECT_EQ(FRelay->Field("Put", 2), BlockNumbers(2, 6));
        EXPECT_EQ(ReadFile(ServerPath(tag)), bytes);
    }
}

TEST_F(WorkersTest, UploadFailuresReportTheirCode) {
    struct TCase {
        const char* Name;
        int64_t Size; // -1: no source file
        bool RefusePut;
        int32_t Result;
        Words Sent;
    };
    const TCase cases[] = {
        // The server refuses to create an empty file; nothing to close.
        {"empty file", 0, false, TransResult_Stopped, {"Open", "Create"}},
        // A refused block ends the upload without "Close", as a failed one.
        {"refused block", 2 * BS, true, TransResult_Stopped, {"Open", "Create", "Put"}},
        {"missing source", -1, false, TransResult_Failed, {}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        FRelay->ClearLog();
        FRelay->SetRewrite([refuse = t.RefusePut](const std::string& line) {
            // "Put u1,<handle>,..." with a handle the server never gave out.
            if (!refuse || line.rfind("Put ", 0) != 0) return line;
            const size_t a = line.find(','), b = line.find(',', a + 1);
            return line.substr(0, a + 1) + "999999" + line.substr(b);
        });
        const std::string sou = Path("c.dwg");
        fs::remove(sou);
        if (t.Size >= 0) MakeSource("c.dwg", PatternBytes(static_cast<size_t>(t.Size), 7));
        TCompletion c;
        StartUpload(c, sou, "c.dwg", nullptr, "0123456789abcdef0123456789abcdef");
        Await(c);
        EXPECT_EQ(c.Result, t.Result);
        EXPECT_EQ(c.Sou, sou);
        EXPECT_EQ(FRelay->Words(), t.Sent);
    }
}

// ---- downloads

TEST_F(WorkersTest, DownloadFetchesEveryBlockAndKeepsAFinalFile) {
    const auto bytes = PatternBytes(3 * BS + 5, 3);
    const std::string name = "Finished\\x_T3.dwg";
    PutOnServer(name, bytes);
    const std::string target = Path("out/a_T3.dwg"); // the folder is made on the way
    const int32_t size = static_cast<int32_t>(bytes.size());

    auto progress = std::make_shared<TRecordingProgress>(FUi);
    TCompletion c = Download(name, target, progress);
    EXPECT_EQ(c.Result, 0);
    EXPECT_EQ(c.Sou, name);
    EXPECT_EQ(c.Tag, target);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_FALSE(fs::exists(TTransFile::PartialName(target)));
    EXPECT_EQ(FRelay->Words(), (Words{"Open", "Get", "Get", "Get", "Get", "Close"}));
    EXPECT_EQ(FRelay->Field("Get", 2), BlockStarts(size));
    EXPECT_FALSE(progress->OffMainThread);
    ASSERT_EQ(progress->Reports.size(), 4u);
    EXPECT_EQ(progress->Reports.back(), std::make_pair(size, size));

    FRelay->ClearLog();
    EXPECT_EQ(Download(name, target).Result, 0);
    EXPECT_EQ(FRelay->Words(), (Words{"Open", "Close"}));
    EXPECT_EQ(ReadFile(target), bytes);
}

TEST_F(WorkersTest, DownloadResumesWhenTheServerComesBack) {
    const auto bytes = PatternBytes(5 * BS + 9, 4);
    const std::string name = "Finished\\y_T3.dwg";
    PutOnServer(name, bytes);
    const std::string target = Path("y_T3.dwg");
    const uint16_t port = FServer->Port();

    auto progress = std::make_shared<TRecordingProgress>(FUi);
    progress->OnReport = [&](int32_t done) {
        if (done == 2 * BS) FServer.reset();
    };
    TCompletion c;
    StartDownload(c, name, target, progress);
    // The worker keeps trying while the server is away.
    ASSERT_TRUE(WaitProcessing(FUi, [&] { return FRelay->RefusedUpstream() >= 2; }, 60000));
    EXPECT_EQ(c.Calls, 0);
    EXPECT_TRUE(fs::exists(TTransFile::PartialName(target)));

    FRelay->ClearLog();
    try {
        StartServer(port);
    } catch (const ETcpError&) {
        // Another process took the port meanwhile: the relay finds the server elsewhere.
        StartServer(0);
        FRelay->SetUpstreamPort(FServer->Port());
    }
    Await(c);
    EXPECT_EQ(c.Result, 0);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(FRelay->Field("Get", 2), BlockStarts(static_cast<int64_t>(bytes.size()), 2));
}

TEST_F(WorkersTest, DownloadRetriesUntilTheLimitAndReportsTheServersCode) {
    const std::string hash = std::string(32, 'a');
    {
        // A file the server holds only in part (an upload that broke off).
        const std::string path = ServerPath("Finished\\part_T3.dwg");
        fs::create_directories(fs::path(path).parent_path());
        auto partial = TTransFile::Create(path, true, 3 * BS, hash, BS);
        TMemoryStream block;
        block.SetSize(BS);
        partial->WriteBlock(0, block);
    }
    struct TCase {
        const char* Name;
        int32_t Result;
    };
    const TCase cases[] = {{"Finished\\none_T3.dwg", -2}, {"Finished\\part_T3.dwg", -101}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.Name);
        FRelay->ClearLog();
        TTcpGetFile engine("127.0.0.1", FRelay->Port());
        engine.SetRetryLimit(3, 0);
        EXPECT_EQ(engine.Get("", UserId, t.Name, Path("z_T3.dwg")), t.Result);
        EXPECT_EQ(engine.RetryCount(), 3);
        EXPECT_EQ(FRelay->Words(), (Words{"Open", "Open", "Open"}));
        EXPECT_FALSE(fs::exists(Path("z_T3.dwg")));
    }
}

TEST_F(WorkersTest, PauseEndsADownloadThatWaitsForTheServer) {
    TCompletion c;
    TGetFileThread* thread = StartDownload(c, "Finished\\none_T3.dwg", Path("n_T3.dwg"));
    auto opens = [&] {
        const auto words = FRelay->Words();
        return std::count(words.begin(), words.end(), "Open");
    };
    ASSERT_TRUE(WaitProcessing(FUi, [&] { return opens() >= 2; }, 60000));
    thread->Pause();
    Await(c);
    EXPECT_EQ(c.Result, TransResult_Stopped);
}

TEST_F(WorkersTest, DownloadThatFailsItsCheckIsNotReportedAsDone) {
    for (TRelease release : {TRelease::R13, TRelease::R11}) {
        SCOPED_TRACE(release == TRelease::R11 ? "1.0.0.11" : "1.0.0.13");
        SetRelease(release);
        const auto bytes = PatternBytes(2 * BS + 100, 5);
        const std::string name = "Finished\\bad_T3.dwg";
        PutOnServer(name, bytes);
        const std::string target = Path(release == TRelease::R11 ? "r11/bad_T3.dwg" : "r13/bad_T3.dwg");

        FRelay->CorruptNextGet();
        EXPECT_EQ(Download(name, target).Result, TransResult_CheckFailed);
        EXPECT_FALSE(fs::exists(target));
        if (release == TRelease::R13) {
            // The emptied partial file starts over and then succeeds.
            EXPECT_EQ(Download(name, target).Result, 0);
            EXPECT_EQ(ReadFile(target), bytes);
        }
    }
}

// ---- both

TEST_F(WorkersTest, NoServerGivesNoConnection) {
    const uint16_t port = ClosedPort();
    const std::string sou = MakeSource("d.dwg", PatternBytes(1000));
    TCompletion up, down;
    StartUpload(up, sou, "d.dwg", nullptr, "?", port);
    StartDownload(down, "Finished\\d_T3.dwg", Path("d_T3.dwg"), nullptr, port, 3);
    Await(up);
    Await(down);
    EXPECT_EQ(up.Result, TransResult_NoConnection);
    EXPECT_EQ(down.Result, TransResult_NoConnection);
}

TEST_F(WorkersTest, CompletionHandlerThatRaisesIsLoggedAndSwallowed) {
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TCompletion c;
        c.Then = [] { throw std::runtime_error("handler failed"); };
        if (upload)
            StartUpload(c, Path("missing.dwg"), "m.dwg", nullptr, "");
        else
            StartDownload(c, "Finished\\none_T3.dwg", Path("m_T3.dwg"), nullptr, 0, 1);
        Await(c);
        EXPECT_EQ(c.Result, upload ? TransResult_Failed : -2);
        EXPECT_TRUE(FLog->Has(llError, upload ? "SendFileFinished" : "GetFileFinished", "handler failed"));
    }
}

TEST_F(WorkersTest, DestroyingARunningWorkerStopsItAndStillReports) {
    const auto bytes = PatternBytes(40 * BS, 6);
    const std::string sou = MakeSource("e.dwg", bytes);
    PutOnServer("Finished\\e_T3.dwg", bytes);
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        auto progress = std::make_shared<TRecordingProgress>(FUi);
        TCompletion c;
        TFileThread* thread = upload ? static_cast<TFileThread*>(StartUpload(c, sou, "e.dwg", progress, "?", 0, false))
                                     : StartDownload(c, "Finished\\e_T3.dwg", Path("e_T3.dwg"), progress, 0,
                                                     DefaultGetRetryCount, false);
        ASSERT_TRUE(FUi.RunFor(60000, [&] { return !progress->Reports.empty(); }));
        delete thread; // waits, serving the completion meanwhile
        EXPECT_EQ(c.Calls, 1);
        EXPECT_EQ(c.Result, TransResult_Stopped);
        EXPECT_LT(progress->Reports.size(), 40u);
    }
}

TEST_F(WorkersTest, TransfersRunSideBySide) {
    std::vector<std::vector<uint8_t>> contents;
    std::vector<std::string> sources;
    for (uint32_t i = 0; i < 3; ++i) {
        contents.push_back(PatternBytes(4 * BS + i, 20 + i));
        sources.push_back(MakeSource("s" + std::to_string(i) + ".dwg", contents.back()));
        PutOnServer("Finished\\s" + std::to_string(i) + "_T3.dwg", contents.back());
    }
    std::vector<TCompletion> done(6);
    for (size_t i = 0; i < 3; ++i) {
        StartUpload(done[i], sources[i], "s" + std::to_string(i) + ".dwg");
        StartDownload(done[3 + i], "Finished\\s" + std::to_string(i) + "_T3.dwg",
                      Path("t" + std::to_string(i) + "_T3.dwg"));
    }
    for (const auto& c : done) Await(c);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].Result, 0);
        EXPECT_EQ(done[3 + i].Result, 0);
        EXPECT_EQ(ReadFile(ServerPath("s" + std::to_string(i) + ".dwg")), contents[i]);
        EXPECT_EQ(ReadFile(Path("t" + std::to_string(i) + "_T3.dwg")), contents[i]);
    }
}

// Terminate from another thread at any moment, also while the worker is
// connecting or letting go of its connection: the transfer ends cleanly
// either way and whatever it completed is whole.
TEST_F(WorkersTest, TerminateFromAnotherThreadAtAnyMoment) {
    const auto bytes = PatternBytes(6 * BS, 8);
    PutOnServer("Finished\\t_T3.dwg", bytes);
    std::mt19937 random(42);
    for (int i = 0; i < 40; ++i) {
        const std::string target = Path("race/" + std::to_string(i) + "_T3.dwg");
        TTcpGetFile engine("127.0.0.1", FServer->Port());
        int32_t result = 1;
        std::thread worker([&] { result = engine.Get("", UserId, "Finished\\t_T3.dwg", target); });
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        engine.Terminate();
        engine.Terminate();
        worker.join();
        ASSERT_TRUE(result == 0 || result == TransResult_Stopped) << result;
        if (result == 0) {
            EXPECT_EQ(ReadFile(target), bytes);
        }
    }
}

} // namespace
