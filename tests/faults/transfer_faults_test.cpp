// Transfers through a proxy that breaks the connection in the ways a network
// does: every transfer either ends with the right file or with its result
// code, leaves nothing but correct blocks behind, and resumes from there.
#include "tests/faults/fault_points.h"
#include "tests/faults/fault_proxy.h"

#include "foundation/logging/log_utils.h"
#include "peers/convd/convd_server.h"
#include "tests/support/temp_dir.h"
#include "transfer/workers/tcp_file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Passed to SetTimeout of every engine the tests build, for uploads and downloads alike.
constexpr int32_t kReadTimeout = 1000;
// Also the server's folder under its root: ServerName looks for uploads in server/u1, and the
// download test waits for server/u1/Finished.
const char* const kUser = "u1";

// One parameter of both suites; Name names the instantiated test and is what operator<< prints.
struct TFaultCase {
    const char* Name;
    TFaultAction::TKind Kind;
    const char* Word; // the command whose occurrence is broken
    int At;           // which occurrence, from 1; 0 breaks every one
};

// Lets gtest print a failing case by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& os, const TFaultCase& c) {
    return os << c.Name;
}

// Waits for cond, checking it every few milliseconds; false after limit.
template <class Cond> bool Await(Cond cond, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so one that already holds returns true at
    // once.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs call on a thread of its own so that a transfer that never gives up
// fails the test instead of hanging it.
template <class Call> int32_t Bounded(Call call) {
    // std::launch::async forces a separate thread, so wait_for can time out while the call is
    // still running.
    auto f = std::async(std::launch::async, call);
    if (f.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "the transfer did not give up";
        // Aborting instead of returning matters because a future from std::async blocks in its
        // destructor until the call ends, so returning would hang just like the transfer.
        std::abort();
    }
    // get() rethrows anything the call threw.
    return f.get();
}

class TransferFaults : public TempDirTest, public ::testing::WithParamInterface<TFaultCase> {
protected:
    // The server is made before the proxy because the proxy needs the server's port; tests reach
    // the server through the proxy's port unless they pass the server's own.
    void SetUp() override {
        TempDirTest::SetUp();
        SetLogServer(nullptr);
        TConvdOptions o;
        // Port 0 lets the server take a free port, which Port() reads back.
        o.Port = 0;
        o.Root = Path("server");
        FServer = std::make_unique<TConvdServer>(o);
        FProxy = std::make_unique<TFaultProxy>(FServer->Port());
    }
    void TearDown() override {
        // Torn down in reverse order, so the proxy is gone before the server it forwards to.
        FProxy.reset();
        FServer.reset();
        TempDirTest::TearDown();
    }
    // Breaks the chosen occurrences of the case's command.
    void Arm(const TFaultCase& c) {
        // The counter is shared by every copy of the lambda and lives across all connections
        // through the proxy. Because of the short-circuit, only commands with the case's word
        // advance it. With At 3 the third Put seen is broken, even if it comes on a reconnect;
        // with At 0 every matching command gets the fault. Every other command gets a default
        // TFaultAction.
        auto seen = std::make_shared<int>(0);
        FProxy->SetDecide([c, seen](const TSeenCommand& cmd) {
            TFaultAction a;
            if (cmd.Word == c.Word && (++*seen == c.At || c.At == 0)) a.Kind = c.Kind;
            return a;
        });
    }
    void Disarm() { FProxy->SetDecide(nullptr); }
    // The port chooses the path: the proxy's port for faulted uploads, the server's own for the
    // clean upload the download test needs.
    int32_t Upload(uint16_t port, const std::string& bytes) {
        // Capturing by reference holds up because Bounded either waits for the call or aborts.
        return Bounded([&] {
            TTcpSendFile engine("127.0.0.1", port);
            engine.SetTimeout(kReadTimeout);
            TMemoryStream source;
            source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            source.SetPosition(0);
            bool sTrs = false;
            const std::string hash = Md5Text(bytes);
            return engine.Send("", kUser, hash + ".dwg", hash, source, sTrs);
        });
    }
    int32_t Download(const std::string& hash, const std::string& target, int32_t attempts) {
        return Bounded([&] {
            TTcpGetFile engine("127.0.0.1", FProxy->Port());
            engine.SetTimeout(kReadTimeout);
            engine.SetRetryLimit(attempts, 10);
            // Asks for the Finished copy, which the download test waits for on the server before
            // arming.
            return engine.ReceiveFile("", kUser, "Finished\\" + hash + "_T3.dwg", target);
        });
    }
    std::string ServerName(const std::string& hash) const { return Path("server/u1/" + hash + ".dwg"); }
    // The server has released the files of every ended connection.
    bool ServerIdle() {
        // Both counts must reach zero before the test reads the server's file, so the server has
        // let go of it.
        return Await([&] { return FServer->ConnectionCount() == 0 && FServer->Store().OpenCount() == 0; });
    }
    // A set, so a block Put more than once among the recorded commands counts once; Number(2) is
    // the value the test takes as the block index.
    std::set<int64_t> PutBlocks() {
        std::set<int64_t> blocks;
        for (const auto& c : FProxy->Commands())
            if (c.Word == "Put") blocks.insert(c.Number(2));
        return blocks;
    }

    std::unique_ptr<TConvdServer> FServer;
    std::unique_ptr<TFaultProxy> FProxy;
};

// Eight whole blocks and a short last one.
const std::string& Source() {
    // Nine blocks in all, the count the upload test checks. Being static, the bytes are made once
    // and shared by both suites.
    static const std::string bytes = DrawingBytes(8 * DefaultTransBlockSize + 5000, 11);
    return bytes;
}

using UploadFaults = TransferFaults;

TEST_P(UploadFaults, EndRightOrWithTheirCodeAndResumeWithTheMissingBlocks) {
    const TFaultCase& c = GetParam();
    const std::string& bytes = Source();
    const std::string hash = Md5Text(bytes);
    Arm(c);
    // The armed proxy sits between client and server for this first try.
    const int32_t first = Upload(FProxy->Port(), bytes);
    ASSERT_TRUE(ServerIdle());
    // Stall and HalfClose leave the client waiting on a reply, and the proxy must report exactly
    // one such stall abandoned.
    if (c.Kind == TFaultAction::Stall || c.Kind == TFaultAction::HalfClose) {
        EXPECT_EQ(FProxy->StallsAbandoned(), 1) << "the client waits for a reply it will never get";
    }
    // A transfer that got past the fault must still leave the correct file.
    if (first == TransResult_Ok) {
        EXPECT_EQ(FileMD5(ServerName(hash)), hash);
        return;
    }
    EXPECT_TRUE(first == TransResult_NoConnection || first == TransResult_Stopped) << first;
    ASSERT_EQ(ClaimedBlocksMismatch(ServerName(hash), bytes), "");

    // What the server holds is not sent again.
    std::set<int64_t> held;
    {
        // Reopens the server's partial file to read its block bitmap; the scope closes it again
        // before the second upload needs the file.
        auto partial = TTransFile::Create(ServerName(hash), false);
        ASSERT_TRUE(partial->IsOpen());
        for (int32_t b = 0; b < partial->GetBlockInfo().Size(); ++b)
            if (partial->GetBlockInfo().GetBit(b)) held.insert(b);
    }
    Disarm();
    // Forgets the first try's commands so PutBlocks sees only the resumed upload.
    FProxy->ClearCommands();
    ASSERT_EQ(Upload(FProxy->Port(), bytes), TransResult_Ok);
    for (int64_t b : PutBlocks()) EXPECT_EQ(held.count(b), 0u) << "block " << b << " was sent again";
    // Each of the nine blocks is either held or sent, never both; with blocks 0 and 1 held, seven
    // Puts are expected.
    EXPECT_EQ(PutBlocks().size() + held.size(), 9u);
    ASSERT_TRUE(ServerIdle());
    EXPECT_EQ(FileMD5(ServerName(hash)), hash);
}

// The Put cases hit the third Put, after two blocks went through; the Create and Close cases hit
// the first.
INSTANTIATE_TEST_SUITE_P(, UploadFaults,
                         ::testing::Values(TFaultCase{"ResetInsideABlock", TFaultAction::Reset, "Put", 3},
                                           TFaultCase{"TruncatedBlock", TFaultAction::Truncate, "Put", 3},
                                           TFaultCase{"HalfClosedBeforeTheReply", TFaultAction::HalfClose, "Put", 3},
                                           TFaultCase{"StalledReply", TFaultAction::Stall, "Put", 3},
                                           TFaultCase{"StalledCreate", TFaultAction::Stall, "Create", 1},
                                           TFaultCase{"DribbledMap", TFaultAction::Dribble, "Create", 1},
                                           TFaultCase{"ResetOnClose", TFaultAction::Reset, "Close", 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

using DownloadFaults = TransferFaults;

TEST_P(DownloadFaults, EndRightOrWithTheirCodeAndKeepOnlyRightBlocks) {
    const TFaultCase& c = GetParam();
    const std::string& bytes = Source();
    const std::string hash = Md5Text(bytes);
    // Uploaded straight to the server, past the unarmed proxy, so the source is in place before
    // any fault.
    ASSERT_EQ(Upload(FServer->Port(), bytes), TransResult_Ok);
    // The download asks for the Finished name, so the test waits until that file exists.
    ASSERT_TRUE(Await([&] { return fs::exists(Path("server/u1/Finished/" + hash + "_T3.dwg")); }));

    Arm(c);
    const std::string target = Path("a_T3.dwg");
    // A fault on every attempt exhausts the retries; a single one is retried.
    const int32_t code = Download(hash, target, c.At == 0 ? 3 : 5);
    if (c.Kind == TFaultAction::Stall || c.Kind == TFaultAction::HalfClose) {
        // At least one abandoned stall, where the upload test wants exactly one.
        EXPECT_GE(FProxy->StallsAbandoned(), 1) << "the client waits for a reply it will never get";
    }
    // A fault on every attempt, other than Dribble, must end with NoConnection and no target file;
    // a clean download then completes it. Every other case, the dribbling one included, must
    // succeed on the first call.
    if (c.At == 0 && c.Kind != TFaultAction::Dribble) {
        EXPECT_EQ(code, TransResult_NoConnection);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(ClaimedBlocksMismatch(target, bytes), "");
        Disarm();
        ASSERT_EQ(Download(hash, target, 3), TransResult_Ok);
    } else {
        ASSERT_EQ(code, TransResult_Ok);
    }
    EXPECT_EQ(FileMD5(target), hash);
    // After success no partial file remains beside the target.
    EXPECT_FALSE(fs::exists(TTransFile::PartialName(target)));
}

INSTANTIATE_TEST_SUITE_P(, DownloadFaults,
                         ::testing::Values(TFaultCase{"ResetInsideABlock", TFaultAction::Reset, "Get", 2},
                                           TFaultCase{"TruncatedBlock", TFaultAction::Truncate, "Get", 4},
                                           TFaultCase{"HalfClosedBeforeTheReply", TFaultAction::HalfClose, "Get", 1},
                                           TFaultCase{"StalledReply", TFaultAction::Stall, "Get", 3},
                                           TFaultCase{"StalledOpen", TFaultAction::Stall, "Open", 1},
                                           TFaultCase{"DribbledBlocks", TFaultAction::Dribble, "Get", 0},
                                           TFaultCase{"EveryBlockTruncated", TFaultAction::Truncate, "Get", 0},
                                           TFaultCase{"EveryBlockReset", TFaultAction::Reset, "Get", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
