// The client and the server killed with SIGKILL at seeded points of their
// transfers (halfway through a block, or right after a reply) and started
// again: every file ends right, and nothing but the block in flight moves
// twice.
#include "tests/faults/fault_points.h"
#include "tests/faults/fault_proxy.h"

#include "foundation/logging/log_utils.h"
#include "peers/convd/convd_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "transfer/workers/tcp_file_transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The value TChildProcess::Wait is compared with for a child ended by SIGKILL: 128 plus the signal
// number.
constexpr int kKilledBySigkill = 128 + SIGKILL;

// Arms the proxy to run kill at the k-th command of word, halfway through
// its block or after its reply. The slot holds the process to kill once it
// runs; fired tells whether it was reached.
struct TKillPoint {
    std::string Word;
    // Counts from 1: K = 1 fires on the first matching command.
    int K = 1;
    // True places the kill in MidBlock, false in AfterReply.
    bool MidBlock = true;
};

void ArmKill(TFaultProxy& proxy, const TKillPoint& p, std::function<void()> kill,
             std::shared_ptr<std::atomic<bool>> fired) {
    // Shared so every copy of the decide function counts into one counter. It counts matching
    // commands across all of the proxy's connections, and increments happen under the proxy's
    // lock.
    auto seen = std::make_shared<int>(0);
    proxy.SetDecide([=](const TSeenCommand& c) {
        TFaultAction a;
        // Only the K-th matching command gets a hook; every other command passes unchanged.
        if (c.Word != p.Word || ++*seen != p.K) return a;
        auto hook = [kill, fired] {
            // fired is set before the kill, so the test can tell a kill it armed from any other
            // exit.
            fired->store(true);
            kill();
        };
        if (p.MidBlock) a.MidBlock = hook;
        else a.AfterReply = hook;
        return a;
    });
}

TKillPoint DrawPoint(std::mt19937& rng, const char* word, int maxK) {
    TKillPoint p;
    p.Word = word;
    p.K = std::uniform_int_distribution<int>(1, maxK)(rng);
    // About half the points kill mid-block and half after the reply.
    p.MidBlock = rng() % 2 == 0;
    return p;
}

// The blocks that one run of commands moved: "Put" block numbers, "Get" start offsets.
std::vector<int64_t> MovedBlocks(const std::vector<TSeenCommand>& commands, const std::string& word) {
    std::vector<int64_t> out;
    for (const auto& c : commands) {
        if (c.Word != word) continue;
        // For "Put", field 2 is the block number. For "Get", field 2 is a byte offset mapped to
        // its block: 3*DefaultTransBlockSize+10 gives block 3.
        out.push_back(word == "Put" ? c.Number(2) : BlockOf(c.Number(2)));
    }
    return out;
}

// Blocks of this run that an earlier run had already moved; seen learns this run's.
int MovedAgain(const std::vector<int64_t>& run, std::set<int64_t>& seen) {
    int again = 0;
    // Counts repeats only against earlier runs, because seen grows afterwards. A block moved twice
    // within one run is not counted.
    for (int64_t b : run) again += seen.count(b) ? 1 : 0;
    seen.insert(run.begin(), run.end());
    return again;
}

// The child's exit code; a child still running after limit is killed and
// the test fails, so that no run waits without bound.
int WaitBounded(TChildProcess& child, std::chrono::seconds limit) {
    // The wait runs on its own thread so it can be timed. After the SIGKILL, get still waits for
    // that thread's Wait to return.
    auto exited = std::async(std::launch::async, [&] { return child.Wait(); });
    if (exited.wait_for(limit) == std::future_status::ready) return exited.get();
    ADD_FAILURE() << "the program did not end within " << limit.count() << " s";
    child.Signal(SIGKILL);
    return exited.get();
}

class Kills : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetLogServer(nullptr);
        // Set before any child starts and removed in TearDown.
        setenv("VEXDRAW_REGISTRY", Path("HKCU.reg").c_str(), 1);
    }
    void TearDown() override {
        // Destroyed first, so the proxy's threads stop before the test directory is removed.
        FProxy.reset();
        unsetenv("VEXDRAW_REGISTRY");
        TempDirTest::TearDown();
    }
    std::string WriteDrawing(const std::string& name, size_t size, uint32_t seed) {
        const std::string bytes = DrawingBytes(size, seed);
        WriteAll(Path(name), bytes);
        return bytes;
    }
    std::unique_ptr<TFaultProxy> FProxy;
};

TEST_F(Kills, ClientKilledDuringTransfersResumesWithAtMostTheBlockInFlight) {
    TConvdOptions o;
    o.Port = 0;
    o.Root = Path("server");
    TConvdServer server(o);
    // The client reaches the server only through the proxy, whose port goes into the client's INI
    // below.
    FProxy = std::make_unique<TFaultProxy>(server.Port());
    fs::create_directories(Path("home"));
    WriteAll(Path("home/vexdraw-cli.INI"), "[System]\r\nHost=127.0.0.1\r\nSvrManUrl=\r\nCheckInv=1\r\nPort=" +
                                              std::to_string(FProxy->Port()) + "\r\n");

    const int points = FaultPoints(6);
    std::mt19937 rng(20261215);
    int kills = 0;
    // Batches go on until enough kills have happened, with five spare batches for rounds whose
    // kill never fired.
    for (int batch = 0; kills < points && batch < points + 5; ++batch) {
        const std::string source = Path("d" + std::to_string(batch) + ".dwg");
        const std::string target = Path("d" + std::to_string(batch) + "_T3.dwg");
        // Sizes grow by 777 bytes per batch and seeds differ, so no two batches share content or
        // size.
        const std::string bytes = WriteDrawing(fs::path(source).filename(), 16 * DefaultTransBlockSize + 777 * batch,
                                               static_cast<uint32_t>(batch));
        const std::string hash = Md5Text(bytes);
        std::set<int64_t> putSeen, getSeen;
        int exitCode = kKilledBySigkill;
        // A batch reruns the client until it exits without being killed, for at most 40 rounds.
        // Each round resumes from what earlier rounds left.
        for (int round = 0; exitCode == kKilledBySigkill && round < 40; ++round) {
            // The kill comes at the 1st to 8th "Put" or "Get" of the round.
            const TKillPoint p = DrawPoint(rng, rng() % 2 ? "Put" : "Get", 8);
            auto fired = std::make_shared<std::atomic<bool>>(false);
            auto slot = std::make_shared<std::atomic<TChildProcess*>>(nullptr);
            // slot is null outside the client's lifetime, so a late hook signals nothing.
            ArmKill(*FProxy, p, [slot] { if (TChildProcess* c = slot->load()) c->Signal(SIGKILL); }, fired);
            // Cleared every round so MovedBlocks sees only this run's commands.
            FProxy->ClearCommands();
            TChildProcess cli({VEXDRAW_CLI, "--home", Path("home"), source});
            slot->store(&cli);
            exitCode = WaitBounded(cli, 300s);
            // Cleared before cli goes out of scope, so a hook cannot signal a destroyed object.
            slot->store(nullptr);
            FProxy->SetDecide(nullptr);
            // A SIGKILL exit is accepted only when the armed hook fired.
            ASSERT_TRUE(exitCode == 0 || (exitCode == kKilledBySigkill && fired->load()))
                << "exit " << exitCode << " in round " << round << " of " << source;
            if (exitCode == kKilledBySigkill) ++kills;

            const auto commands = FProxy->Commands();
            // At most one block, the one in flight at the kill, may move both in this run and in
            // an earlier one.
            EXPECT_LE(MovedAgain(MovedBlocks(commands, "Put"), putSeen), 1)
                << "after a kill at " << p.Word << " " << p.K << (p.MidBlock ? " mid-block" : " after the reply");
            EXPECT_LE(MovedAgain(MovedBlocks(commands, "Get"), getSeen), 1)
                << "after a kill at " << p.Word << " " << p.K << (p.MidBlock ? " mid-block" : " after the reply");
            if (fs::exists(target)) {
                ASSERT_EQ(FileMD5(target), hash) << "a final file with a wrong MD5";
            }
            // After every round, each block the partial file claims must already match the source.
            ASSERT_EQ(ClaimedBlocksMismatch(target, bytes), "");
        }
        ASSERT_EQ(exitCode, 0) << source << " was never converted";
        EXPECT_EQ(FileMD5(target), hash);
        // A finished transfer leaves no partial file behind.
        EXPECT_FALSE(fs::exists(TTransFile::PartialName(target)));
    }
    EXPECT_GE(kills, points);
}

// The conversion server as its own program, started on a given port.
class TConvdProcess {
public:
    TConvdProcess(const std::string& root, uint16_t port)
        : FChild({VEXDRAW_CONVD, "--port", std::to_string(port), "--root", root, "--log-level", "4"}) {
        // If the line never appears, FPort stays 0, which the test asserts against.
        if (!FChild.WaitForLine("listening on", 30s)) return;
        const std::string line = FChild.Lines().front();
        // Takes the number after the last colon before the first comma of the first output line.
        const size_t colon = line.rfind(':', line.find(','));
        FPort = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    uint16_t Port() const { return FPort; }
    TChildProcess& Child() { return FChild; }

private:
    TChildProcess FChild;
    uint16_t FPort = 0;
};

TEST_F(Kills, ServerKilledDuringUploadsKeepsOnlyRightBlocksAndEveryUploadCompletes) {
    const std::string root = Path("server");
    auto server = std::make_unique<TConvdProcess>(root, 0);
    const uint16_t port = server->Port();
    ASSERT_NE(port, 0);
    FProxy = std::make_unique<TFaultProxy>(port);

    const int points = FaultPoints(20);
    std::mt19937 rng(8091);
    int kills = 0;
    for (int file = 0; kills < points && file < points + 5; ++file) {
        const std::string bytes = DrawingBytes(8 * DefaultTransBlockSize + 999 * file, 1000u + file);
        const std::string hash = Md5Text(bytes);
        const std::string stored = root + "/u1/" + hash + ".dwg";
        int32_t code = -1;
        for (int attempt = 0; code != TransResult_Ok && attempt < 40; ++attempt) {
            auto fired = std::make_shared<std::atomic<bool>>(false);
            // The hook holds the current server by pointer; server is replaced only after the send
            // has returned.
            TChildProcess* child = &server->Child();
            // The server is killed at one of the first five "Put" commands.
            ArmKill(*FProxy, DrawPoint(rng, "Put", 5), [child] { child->Signal(SIGKILL); }, fired);
            TTcpSendFile engine("127.0.0.1", FProxy->Port());
            engine.SetTimeout(5000);
            TMemoryStream source;
            source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            source.SetPosition(0);
            bool sTrs = false;
            code = engine.Send("", "u1", hash + ".dwg", hash, source, sTrs);
            FProxy->SetDecide(nullptr);
            // No kill fired, so the upload ran untouched and must have succeeded.
            if (!fired->load()) {
                ASSERT_EQ(code, TransResult_Ok);
                break;
            }
            ++kills;
            EXPECT_EQ(server->Child().Wait(), kKilledBySigkill);
            // Every block the dead server's map claims is the source's.
            ASSERT_EQ(ClaimedBlocksMismatch(stored, bytes), "") << "after kill " << kills;
            // Restarted on the same port, because the proxy's upstream port is fixed.
            server = std::make_unique<TConvdProcess>(root, port);
            ASSERT_EQ(server->Port(), port) << "the server did not start again";
            // Reset so another attempt runs even when the killed send had reported success.
            code = -1;
        }
        ASSERT_EQ(code, TransResult_Ok) << "upload " << file << " never completed";
        EXPECT_EQ(FileMD5(stored), hash);
    }
    EXPECT_GE(kills, points);
}

} // namespace
