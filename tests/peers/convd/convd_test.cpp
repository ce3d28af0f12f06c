/*
 * Runs a TConvdServer on a loopback port with a temporary root and talks to it through TRFClient
 * sessions. Uploads go through Create, block Puts and Close, and downloads through Open and
 * GetData; a finished upload named by its MD5 plus .dwg gets a converted copy under Finished.
 * Tests call Conversion().WaitIdle() before asking for that copy. Files live per user below the
 * root and open handles per connection in Store(). Other tests send raw protocol lines, endless
 * lines and random bytes, and the last two run the program itself to check its startup line,
 * SIGTERM handling and option errors.
 */
#include "peers/convd/convd_server.h"
#include "peers/convd/trans_file_manager.h"

#include "platform/system.h"
#include "transfer/client/rf_client.h"
#include "transfer/md5.h"
#include "transfer/net/tcp_client.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace {

// Returns exactly size bytes: the AC1018 prefix, then a repeating pattern offset by seed, so
// different seeds give different contents. A size under six cuts into the prefix itself.
std::string Drawing(size_t size, char seed = 'a') {
    std::string s = "AC1018";
    while (s.size() < size) s += static_cast<char>(seed + s.size() % 23);
    return s.substr(0, size);
}

std::string Md5Of(const std::string& content) {
    TMemoryStream m;
    m.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    return StreamMD5(m);
}

// One connection to the server with the protocol client on it.
struct TSession {
    // Tcp is declared before Cli, so it is already built when Cli takes it. The session connects
    // at once with a 10 s read timeout.
    TSession(uint16_t port, const std::string& user) : Cli(user, Tcp) {
        Tcp.SetHost("127.0.0.1");
        Tcp.SetPort(port);
        Tcp.SetReadTimeout(10000);
        Tcp.Connect();
    }
    // Uploads content under name the way the upload engine does; returns the
    // finished flag of the closing "Close".
    bool Upload(const std::string& name, const std::string& content) {
        // CreateFile returns the handle, the granted block size and a bit map of blocks the server
        // already holds. Only blocks from OpenBit on whose bit is clear are sent, so repeating a
        // finished upload sends nothing.
        const std::string hash = Md5Of(content);
        int32_t handle = 0, blockSize = 0;
        TBitsEx map;
        EXPECT_EQ(Cli.CreateFile(name, static_cast<int64_t>(content.size()), hash, handle, blockSize, map), 0);
        for (int32_t b = map.OpenBit(); b < map.Size(); ++b) {
            if (map.GetBit(b)) continue;
            const size_t from = static_cast<size_t>(b) * static_cast<size_t>(blockSize);
            // The last block is short: 300000 bytes in 131072-byte blocks ends with a block of
            // 300000 - 262144 = 37856 bytes.
            const size_t n = std::min(content.size() - from, static_cast<size_t>(blockSize));
            EXPECT_EQ(Cli.PutBlock(handle, b, std::vector<uint8_t>(content.begin() + from, content.begin() + from + n)),
                      0);
        }
        bool finished = false;
        EXPECT_EQ(Cli.CloseFile(handle, finished), 0);
        return finished;
    }
    // Downloads a finished remote file block by block; the result code of
    // "Open" when it is not 0.
    int32_t Download(const std::string& name, std::string& content) {
        int32_t handle;
        int64_t size;
        std::string hash;
        const int32_t code = Cli.OpenFile(name, handle, size, hash);
        if (code != 0) return code;
        content.clear();
        // Reads RFClientBlockSize at a time up to the size reported by Open, then checks the MD5
        // that Open reported.
        for (int64_t at = 0; at < size; at += RFClientBlockSize) {
            std::vector<uint8_t> data;
            EXPECT_EQ(Cli.GetData(handle, at, RFClientBlockSize, data), 0);
            content.append(data.begin(), data.end());
        }
        EXPECT_EQ(Md5Of(content), hash);
        bool finished;
        EXPECT_EQ(Cli.CloseFile(handle, finished), 0);
        return 0;
    }
    // Returns only Open's result code; the handle goes with the connection.
    int32_t OpenCode(const std::string& name) {
        int32_t handle;
        int64_t size;
        std::string hash;
        return Cli.OpenFile(name, handle, size, hash);
    }

    TTcpClient Tcp;
    TRFClient Cli;
};

// The server-side name of the converted copy: a backslash path under Finished, made of the hash
// plus _T3.dwg.
std::string Converted(const std::string& hash) {
    return "Finished\\" + hash + "_T3.dwg";
}

// A conversion server on an ephemeral loopback port with its files in a
// temporary folder.
class Convd : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Port 0 lets the server take an ephemeral port, which Port() reports.
        FOptions.Port = 0;
        FOptions.Root = Path("root");
    }
    void TearDown() override {
        // The server is destroyed before the temporary folder it writes into.
        FServer.reset();
        TempDirTest::TearDown();
    }
    void Start() { FServer = std::make_unique<TConvdServer>(FOptions); }
    std::unique_ptr<TSession> Connect(const std::string& user = "machine-1") {
        return std::make_unique<TSession>(FServer->Port(), user);
    }
    // Local path of a user's file: the root, then the user name, then the relative path.
    std::string UserFile(const std::string& user, const std::string& relative) {
        return FOptions.Root + "/" + user + "/" + relative;
    }

    TConvdOptions FOptions;
    std::unique_ptr<TConvdServer> FServer;
};

// The upload is stored under the user's folder by its own name. Another user gets -2 for both the
// upload and its converted name.
TEST_F(Convd, UploadedDrawingIsConvertedAndServed) {
    Start();
    auto s = Connect();
    const std::string drawing = Drawing(300000);
    const std::string hash = Md5Of(drawing);
    EXPECT_TRUE(s->Upload(hash + ".dwg", drawing));
    FServer->Conversion().WaitIdle();

    std::string got;
    ASSERT_EQ(s->Download(Converted(hash), got), 0);
    EXPECT_EQ(got, drawing) << "the built-in converter writes the drawing through";
    EXPECT_EQ(TempDirTest::ReadAll(UserFile("machine-1", hash + ".dwg")), drawing);

    // Another user sees none of it.
    auto other = Connect("machine-2");
    EXPECT_EQ(other->OpenCode(Converted(hash)), -2);
    EXPECT_EQ(other->OpenCode(hash + ".dwg"), -2);
}

// Spaces, commas and Chinese in the name survive the protocol and are stored as a UTF-8 path.
TEST_F(Convd, NamesWithSpacesCommasAndChineseRoundTrip) {
    Start();
    auto s = Connect();
    const std::string name = "图纸 1,2 (副本).dwg";
    const std::string content = Drawing(1000);
    EXPECT_TRUE(s->Upload(name, content));
    std::string got;
    ASSERT_EQ(s->Download(name, got), 0);
    EXPECT_EQ(got, content);
    EXPECT_TRUE(fs::exists(fs::u8path(UserFile("machine-1", name))));
}

// An hour of ConvertDelay keeps the converted copy missing, so Open gives -2 both before and after
// the upload. A file that was created but never filled gives -101.
TEST_F(Convd, OpenAnswersForConvertedNames) {
    FOptions.ConvertDelay = std::chrono::hours(1);
    Start();
    auto s = Connect();
    const std::string drawing = Drawing(5000);
    const std::string hash = Md5Of(drawing);
    EXPECT_EQ(s->OpenCode(Converted(hash)), -2) << "nothing uploaded";
    EXPECT_TRUE(s->Upload(hash + ".dwg", drawing));
    EXPECT_EQ(s->OpenCode(Converted(hash)), -2) << "not converted yet";

    // An unfinished upload answers -101.
    int32_t h, bs;
    TBitsEx map;
    ASSERT_EQ(s->Cli.CreateFile("half.dwg", 300000, hash, h, bs, map), 0);
    EXPECT_EQ(s->OpenCode("half.dwg"), -101);
}

// Content that conversion rejects leaves Open on the converted name at -103, on this connection
// and on new ones.
TEST_F(Convd, FailedConversionIsRefusedUntilUploadedAgain) {
    Start();
    auto s = Connect();
    const std::string notDrawing = "PK\x03\x04 not a drawing";
    const std::string hash = Md5Of(notDrawing);
    EXPECT_TRUE(s->Upload(hash + ".dwg", notDrawing));
    FServer->Conversion().WaitIdle();
    EXPECT_EQ(s->OpenCode(Converted(hash)), -103);
    EXPECT_EQ(Connect()->OpenCode(Converted(hash)), -103) << "the verdict holds for every connection";
}

// Once the converted copy is deleted, the next Close converts again. This holds after a repeat
// upload the server already holds in full, and after a plain Open, which reports the stored MD5.
TEST_F(Convd, MissingConvertedFormIsConvertedAgain) {
    Start();
    auto s = Connect();
    const std::string drawing = Drawing(200000);
    const std::string hash = Md5Of(drawing);
    const std::string converted = UserFile("machine-1", "Finished/" + hash + "_T3.dwg");
    EXPECT_TRUE(s->Upload(hash + ".dwg", drawing));
    FServer->Conversion().WaitIdle();
    ASSERT_TRUE(fs::exists(converted));

    // Uploaded again: the server holds every block, the "Close" converts.
    fs::remove(converted);
    EXPECT_TRUE(s->Upload(hash + ".dwg", drawing));
    FServer->Conversion().WaitIdle();
    EXPECT_TRUE(fs::exists(converted));

    // Closed again after an "Open".
    fs::remove(converted);
    int32_t handle;
    int64_t size;
    std::string remoteHash;
    ASSERT_EQ(s->Cli.OpenFile(hash + ".dwg", handle, size, remoteHash), 0);
    EXPECT_EQ(remoteHash, hash);
    bool finished = false;
    ASSERT_EQ(s->Cli.CloseFile(handle, finished), 0);
    EXPECT_TRUE(finished);
    FServer->Conversion().WaitIdle();
    EXPECT_TRUE(fs::exists(converted));
    EXPECT_EQ(TempDirTest::ReadAll(converted), drawing);
}

// With the Converter option set, the named program's exit status decides the result. When every
// run fails, Open gives -103 and Finished holds only .failed entries.
TEST_F(Convd, ExternalConverterDecides) {
    FOptions.Converter = "cp"; // cp INPUT OUTPUT: converts anything
    Start();
    auto s = Connect();
    const std::string anyFile = "not a drawing at all";
    const std::string hash = Md5Of(anyFile);
    EXPECT_TRUE(s->Upload(hash + ".dwg", anyFile));
    FServer->Conversion().WaitIdle();
    std::string got;
    EXPECT_EQ(s->Download(Converted(hash), got), 0);
    EXPECT_EQ(got, anyFile);

    // The session is closed before the server stops, then a new server starts with the failing
    // converter.
    s.reset();
    FServer.reset();
    FOptions.Converter = "false"; // fails every time
    Start();
    s = Connect("machine-2");
    const std::string drawing = Drawing(100);
    EXPECT_TRUE(s->Upload(Md5Of(drawing) + ".dwg", drawing));
    FServer->Conversion().WaitIdle();
    EXPECT_EQ(s->OpenCode(Converted(Md5Of(drawing))), -103);
    EXPECT_EQ(fs::directory_iterator(UserFile("machine-2", "Finished")) != fs::directory_iterator(), true);
    for (const auto& e : fs::directory_iterator(UserFile("machine-2", "Finished")))
        EXPECT_EQ(e.path().extension(), ".failed") << "no half-made result stays behind: " << e.path();
}

// Two sessions upload the same 11-block file at once (ten full blocks plus 17 bytes). Both Closes
// report finished, and both the stored file and its converted copy keep the right MD5.
TEST_F(Convd, TwoClientsUploadingOneFileAtOnce) {
    Start();
    const std::string drawing = Drawing(10 * 131072 + 17, 'k');
    const std::string hash = Md5Of(drawing);
    std::atomic<int> finished{0};
    std::vector<std::thread> uploaders;
    for (int i = 0; i < 2; ++i)
        uploaders.emplace_back([&] {
            TSession s(FServer->Port(), "machine-1");
            if (s.Upload(hash + ".dwg", drawing)) ++finished;
        });
    for (auto& t : uploaders) t.join();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(FileMD5(UserFile("machine-1", hash + ".dwg")), hash);
    FServer->Conversion().WaitIdle();
    EXPECT_EQ(FileMD5(UserFile("machine-1", "Finished/" + hash + "_T3.dwg")), hash);
}

// A handle from connection a is unknown on b, so Close and Put give -2. Dropping a without Close
// releases its open file, which is polled for up to 10 s, while the .ppart partial file remains.
TEST_F(Convd, HandlesBelongToTheirConnectionAndGoWithIt) {
    Start();
    auto a = Connect();
    auto b = Connect();
    int32_t handle, bs;
    TBitsEx map;
    ASSERT_EQ(a->Cli.CreateFile("x.dwg", 300000, Md5Of("x"), handle, bs, map), 0);
    bool finished;
    EXPECT_EQ(b->Cli.CloseFile(handle, finished), -2) << "another connection's handle is unknown";
    std::vector<uint8_t> data;
    EXPECT_EQ(b->Cli.PutBlock(handle, 0, std::vector<uint8_t>(131072, 1)), -2);
    EXPECT_EQ(FServer->Store().OpenCount(), 1u);

    a.reset(); // the connection ends without "Close"
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FServer->Store().OpenCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(FServer->Store().OpenCount(), 0u);
    EXPECT_TRUE(fs::exists(UserFile("machine-1", "x.dwg.ppart"))) << "the partial file stays for a resume";
}

TEST_F(Convd, IdleHandlesAreClosed) {
    Start();
    // The no-op deleter keeps the shared_ptr from freeing the server's own store.
    auto store = std::shared_ptr<TUserFileStore>(&FServer->Store(), [](TUserFileStore*) {});
    TConnTransFileManager manager(store);
    ASSERT_GT(manager.CreateTransFile("u1\\a.dwg", Md5Of("a"), 10, 131072), 0);
    // Paths containing .. or beginning with a slash are refused with 0.
    EXPECT_EQ(manager.CreateTransFile("u1\\..\\a.dwg", Md5Of("a"), 10, 131072), 0);
    EXPECT_EQ(manager.OpenTransFile("/etc\\passwd"), 0);
    // CloseIdleFiles closes files idle longer than its argument in ms, so the loop waits for the
    // tick count to change before closing with 1.
    EXPECT_EQ(manager.CloseIdleFiles(60000), 0);
    const uint32_t start = GetTickCount();
    while (GetTickCount() == start) std::this_thread::yield();
    EXPECT_EQ(manager.CloseIdleFiles(1), 1);
    EXPECT_EQ(manager.GetFileCount(), 0);
    EXPECT_EQ(FServer->Store().OpenCount(), 0u);
}

// A good client keeps uploading and downloading while other connections send traversal paths, an
// unknown command, an oversized block size, a bad Put, an endless line and random bytes. None of
// it may fail a good round or write outside the root.
TEST_F(Convd, HostileInputLeavesOtherClientsServed) {
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> failures{0};
    // A well-behaved client uploads and downloads the whole time.
    std::thread good([&] {
        TSession s(FServer->Port(), "good");
        for (int i = 0; !stop || i < 3; ++i) {
            const std::string drawing = Drawing(131072 + 1000 + static_cast<size_t>(i), 'g');
            std::string got;
            if (!s.Upload("d" + std::to_string(i) + ".dwg", drawing) ||
                s.Download("d" + std::to_string(i) + ".dwg", got) != 0 || got != drawing)
                ++failures;
            ++rounds;
        }
    });

    // Sends raw bytes on a new connection and returns the first reply line.
    auto raw = [&](const std::string& bytes) {
        TTcpClient c("127.0.0.1", FServer->Port());
        c.SetReadTimeout(10000);
        c.Connect();
        c.Write(bytes);
        return c.ReadLn();
    };
    const std::string hash = Md5Of("h");
    const std::string traversal[] = {
        "Create ..,10," + hash + ",131072,a.dwg",
        "Create machine-1,10," + hash + ",131072,..\\..\\outside.dwg",
        "Create machine-1,10," + hash + ",131072,/tmp/outside.dwg",
        "Create machine-1,10," + hash + ",131072,C:\\outside.dwg",
        "Open machine-1,..\\good\\d0.dwg",
        "Open ../good,d0.dwg",
        "Create ,10," + hash + ",131072,good\\d0.dwg",
    };
    // Every traversal through the user or file field is answered -36, and an unknown command gets
    // -24.
    for (const auto& t : traversal) EXPECT_EQ(raw(t + "\r\n"), "-36") << t;
    EXPECT_EQ(raw("Frobnicate x\r\n"), "-24");
    // A requested block size of 134217728 is granted as 131072 in the reply.
    const std::string granted = raw("Create h,10," + hash + ",134217728,big.dwg\r\n");
    EXPECT_EQ(granted.substr(granted.find(',')), ",131072,00000001AAAAAA==") << "an oversized block size is not granted";

    {
        // An endless line: the server drops that one connection.
        TTcpClient c("127.0.0.1", FServer->Port());
        c.SetReadTimeout(10000);
        c.Connect();
        try {
            // MaxLineLength + 100 bytes with no line end make the server drop the connection,
            // which shows up as ETcpError on read.
            c.Write(std::string(TTcpConnection::MaxLineLength + 100, 'A'));
            c.ReadLn();
            ADD_FAILURE() << "an endless line was answered";
        } catch (const ETcpError&) {
        }
    }
    {
        // A "Put" above the block size is consumed and refused; the connection goes on.
        TSession s(FServer->Port(), "hostile");
        int32_t h, bs;
        TBitsEx map;
        ASSERT_EQ(s.Cli.CreateFile("p.dwg", 300000, hash, h, bs, map), 0);
        // For a block that is not the last, a Put one byte over or under the granted size is
        // refused, and the file stays unfinished.
        EXPECT_EQ(s.Cli.PutBlock(h, 0, std::vector<uint8_t>(bs + 1, 7)), -36);
        EXPECT_EQ(s.Cli.PutBlock(h, 0, std::vector<uint8_t>(bs - 1, 7)), -36);
        EXPECT_EQ(s.OpenCode("p.dwg"), -101);
    }
    {
        // Random bytes: each connection is answered or dropped, never the server.
        std::mt19937 rng(42);
        for (int i = 0; i < 20; ++i) {
            std::string junk(1 + rng() % 3000, '\0');
            for (char& ch : junk) ch = static_cast<char>(rng());
            TTcpClient c("127.0.0.1", FServer->Port());
            c.SetReadTimeout(200);
            c.Connect();
            try {
                c.Write(junk + "\r\n");
                c.ReadLn();
            } catch (const ETcpError&) {
            }
        }
    }
    // The good client loops until stop is set and has done at least three rounds, so the counts
    // below are final after join.
    stop = true;
    good.join();
    EXPECT_GE(rounds.load(), 3);
    EXPECT_EQ(failures.load(), 0);

    // Nothing was written outside the root, nor into the good user's folder by others.
    std::vector<std::string> top;
    // The temporary folder holds only root, and no stored path contains .. anywhere.
    for (const auto& e : fs::directory_iterator(FDir)) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"root"});
    EXPECT_FALSE(fs::exists("/tmp/outside.dwg"));
    for (const auto& e : fs::recursive_directory_iterator(FOptions.Root))
        EXPECT_EQ(e.path().string().find(".."), std::string::npos) << e.path();
}

// The program itself: one line once it listens, a clean stop on SIGTERM.
TEST_F(Convd, ProgramStartsServesAndStopsOnSigterm) {
    // Spawns the program with stdout on a pipe and reads its first line, taking the port after the
    // last colon. It uploads through that port, then SIGTERM must end the program with exit status
    // 0 and the log folder created.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string root = Path("prog-root");
    std::vector<std::string> args = {VEXDRAW_CONVD, "--port", "0", "--root", root, "--log", Path("logs/convd.log")};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, VEXDRAW_CONVD, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read sees end of file if the child exits without
    // writing.
    close(out[1]);

    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    EXPECT_EQ(line.rfind("vexdraw-convd listening on 127.0.0.1:", 0), 0u) << line;
    const int port = std::stoi(line.substr(colon + 1));
    {
        TSession s(static_cast<uint16_t>(port), "u1");
        EXPECT_TRUE(s.Upload("a.dwg", Drawing(10)));
        EXPECT_EQ(s.OpenCode("nothing.dwg"), -2);
    }
    EXPECT_TRUE(fs::exists(root + "/u1/a.dwg"));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(Path("logs")));
}

// std::system returns the raw wait status, so --help is checked against 0 directly and the others
// through WEXITSTATUS. A port above 65535, an unknown option and a missing value each exit with 2.
TEST(ConvdProgram, HelpAndBadOptions) {
    auto run = [](const std::string& args) {
        return std::system((std::string(VEXDRAW_CONVD) + " " + args + " >/dev/null 2>&1").c_str());
    };
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(WEXITSTATUS(run("--port 70000")), 2);
    EXPECT_EQ(WEXITSTATUS(run("--bogus")), 2);
    EXPECT_EQ(WEXITSTATUS(run("--port")), 2);
}

} // namespace
