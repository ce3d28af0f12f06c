// Window messages between programs of one user: registration, search by
// title, posting and sending, credentials, and registrations left behind.
#include "platform/desktop.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What a window received, awaitable from the test's thread.
class TInbox {
public:
    // Records the message under the lock and wakes every waiter. The returned value becomes the
    // handler's result, Msg * 10 + LParam, so a sent message with Msg 4925 and LParam 3 must come
    // back as 49253.
    int64_t Take(const TDesktopMessage& m) {
        std::lock_guard<std::mutex> g(FLock);
        FMessages.push_back(m);
        FChanged.notify_all();
        return static_cast<int64_t>(m.Msg) * 10 + m.LParam;
    }
    // Blocks until at least count messages have arrived, or returns false once the timeout passes.
    // The predicate also covers messages that arrived before the wait began, and it covers
    // spurious wakeups.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(FLock);
        return FChanged.wait_for(g, timeout, [&] { return FMessages.size() >= count; });
    }
    // Copies the queue under the lock, so the test can index a stable vector while the window's
    // handler may still add messages.
    std::vector<TDesktopMessage> Messages() {
        std::lock_guard<std::mutex> g(FLock);
        return {FMessages.begin(), FMessages.end()};
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    // A deque keeps the arrival order that the ordering checks compare against.
    std::deque<TDesktopMessage> FMessages;
};

class Desktop : public TempDirTest {
protected:
    // Points VEXDRAW_DESKTOP at a "desk" subfolder that does not exist yet, so each test's
    // registrations land in a fresh folder inside its own temporary directory.
    void SetUp() override {
        TempDirTest::SetUp();
        FFolder = Path("desk");
        setenv("VEXDRAW_DESKTOP", FFolder.c_str(), 1);
    }
    void TearDown() override {
        // Unset before the base class removes the temporary directory, so nothing created
        // afterwards uses a path that is gone.
        unsetenv("VEXDRAW_DESKTOP");
        TempDirTest::TearDown();
    }
    TDesktopHandler Handler() {
        // Every message goes to the shared inbox, and the inbox's return value is what a sender
        // gets back.
        return [this](const TDesktopMessage& m) { return FInbox.Take(m); };
    }
    // Runs body in a child process and returns its exit code.
    static int InChild(const std::function<int()>& body) {
        // The child leaves through _exit with body's result, so it never runs the parent's test
        // teardown or destructors. A child killed by a signal reports 128 plus the signal number,
        // for example 137 for signal 9.
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string FFolder;
    TInbox FInbox;
};

TEST_F(Desktop, WindowsAreFoundByTitleAndGoneWhenUnregistered) {
    EXPECT_EQ(FindDesktopWindow([](const std::string&) { return true; }), 0u) << "no folder yet";
    TDesktopHandle second;
    {
        // Both windows live only in this block, so the checks after it see them unregistered.
        TDesktopWindow a("应用 V1.0.0.13", Handler());
        TDesktopWindow b("other", Handler());
        second = b.Handle();
        EXPECT_NE(a.Handle(), b.Handle());
        // rfind at position 0 is a starts-with test on the UTF-8 bytes of the title.
        EXPECT_EQ(FindDesktopWindow([](const std::string& t) { return t.rfind("应用 V", 0) == 0; }), a.Handle());
        EXPECT_EQ(FindDesktopWindow([](const std::string& t) { return t == "nobody"; }), 0u);

        b.SetTitle("renamed");
        b.SetShowState(TDesktopShowState::dsMinimized);
        auto info = GetDesktopWindowInfo(b.Handle());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Title, "renamed");
        EXPECT_EQ(info->Pid, getpid());
        EXPECT_EQ(info->ShowState, TDesktopShowState::dsMinimized);
        EXPECT_EQ(EnumDesktopWindows().size(), 2u);

        struct stat st {};
        ASSERT_EQ(stat(FFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is created closed to others";
    }
    // Once both windows are destroyed, the saved handle of b no longer reaches anything: posting
    // and sending both report failure.
    EXPECT_TRUE(EnumDesktopWindows().empty());
    EXPECT_FALSE(PostDesktopMessage(second, 1, 0, 0));
    EXPECT_FALSE(SendDesktopMessage(second, 1, 0, 0));
}

TEST_F(Desktop, PostedMessagesArriveInOrderAndSentOnesReturnTheResult) {
    TDesktopWindow w("w", Handler());
    // Twenty posts with LParam 0 to 19 are queued before the send below.
    for (int64_t i = 0; i < 20; ++i) ASSERT_TRUE(PostDesktopMessage(w.Handle(), 4926, 7, i));
    // A sent message comes back with the handler's result, also from another thread.
    std::optional<int64_t> fromThread;
    // The sending thread is joined before waiting, so the send is the 21st message and must come
    // after all posts.
    std::thread([&] { fromThread = SendDesktopMessage(w.Handle(), 4925, 0, 3); }).join();
    EXPECT_EQ(fromThread, 49253);
    // 21 is the 20 posts plus the one send.
    ASSERT_TRUE(FInbox.WaitFor(21));
    const auto got = FInbox.Messages();
    for (int64_t i = 0; i < 20; ++i) {
        EXPECT_EQ(got[i].Msg, 4926u);
        EXPECT_EQ(got[i].WParam, 7u);
        EXPECT_EQ(got[i].LParam, i);
        EXPECT_FALSE(got[i].Sent);
        EXPECT_EQ(got[i].SenderPid, getpid());
    }
    EXPECT_TRUE(got[20].Sent);
}

TEST_F(Desktop, MessagesFromAnotherProcessCarryItsProcessId) {
    TDesktopWindow w("Nimbrel", Handler());
    const TDesktopHandle h = w.Handle();
    const int code = InChild([&] {
        // The child finds the window only through the shared registrations, and must get the
        // parent's exact handle.
        const TDesktopHandle found = FindDesktopWindow([](const std::string& t) { return t == "Nimbrel"; });
        if (found != h) return 1;
        if (!PostDesktopMessage(found, 4927, 0, 0)) return 2;
        // 4925 * 10 + 1 = 49251.
        return SendDesktopMessage(found, 4925, 0, 1) == 49251 ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(FInbox.WaitFor(2));
    const auto got = FInbox.Messages();
    EXPECT_EQ(got[0].Msg, 4927u);
    // SenderPid is the child's process id, not the receiver's.
    EXPECT_NE(got[0].SenderPid, getpid());
    EXPECT_GT(got[0].SenderPid, 0);
}

TEST_F(Desktop, DispatchedMessagesRunOnTheOwnersQueue) {
    // A queue that the test's thread runs, like a main thread's loop.
    std::mutex lock;
    std::deque<std::function<void()>> queue;
    // Swaps the pending calls out under the lock and runs them unlocked, so a call that queues
    // more work cannot block on the lock. Returns whether anything ran.
    auto runQueue = [&] {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> g(lock);
            calls.swap(queue);
        }
        for (auto& c : calls) c();
        return !calls.empty();
    };
    std::thread::id handledOn;
    auto w = std::make_unique<TDesktopWindow>(
        "w",
        [&](const TDesktopMessage& m) {
            handledOn = std::this_thread::get_id();
            return FInbox.Take(m);
        },
        [&](std::function<void()> call) {
            std::lock_guard<std::mutex> g(lock);
            queue.push_back(std::move(call));
        });
    const TDesktopHandle h = w->Handle();

    // Sent from the owner's own thread: a direct call, no deadlock with the unserved queue.
    EXPECT_EQ(SendDesktopMessage(h, 5, 0, 1), 51);
    // A send from the owner's thread runs the handler on that same thread.
    EXPECT_EQ(handledOn, std::this_thread::get_id());

    // Sent from another thread: waits until the owner runs its queue.
    std::optional<int64_t> result;
    std::thread sender([&] { result = SendDesktopMessage(h, 6, 0, 2); });
    while (!runQueue()) std::this_thread::yield();
    sender.join();
    EXPECT_EQ(result, 62);
    EXPECT_EQ(handledOn, std::this_thread::get_id());

    // A posted message still in the queue when the window goes is dropped.
    ASSERT_TRUE(PostDesktopMessage(h, 7, 0, 0));
    // Wait until the post is queued but not yet run.
    for (;;) {
        std::lock_guard<std::mutex> g(lock);
        if (!queue.empty()) break;
    }
    // A sender waiting on a window that goes away is released without a result.
    std::optional<int64_t> late = 1;
    // The long timeout means only the window's destruction can release this sender.
    std::thread waiting([&] { late = SendDesktopMessage(h, 8, 0, 0, 60000); });
    // The second queued entry is the waiting send, next to the post.
    for (;;) {
        std::lock_guard<std::mutex> g(lock);
        if (queue.size() == 2) break;
    }
    w.reset();
    waiting.join();
    EXPECT_FALSE(late);
    // Running the leftover calls after destruction delivers nothing, so the inbox still holds only
    // the messages 5 and 6.
    runQueue();
    EXPECT_EQ(FInbox.Messages().size(), 2u);
}

TEST_F(Desktop, RegistrationsOfEndedProcessesAreRemoved) {
    const int code = InChild([] {
        // The child leaks the window, so its registration file outlives the process.
        auto* leaked = new TDesktopWindow("left behind", [](const TDesktopMessage&) { return int64_t(0); });
        return leaked->Handle() ? 0 : 1; // ends without unregistering
    });
    ASSERT_EQ(code, 0);
    size_t files = 0;
    // Counts registration files; the dead child's one is still there.
    for (const auto& e : fs::directory_iterator(FFolder)) files += e.path().extension() == ".win";
    EXPECT_EQ(files, 1u);
    // A search that accepts every title finds nothing and removes the stale file, as the second
    // count shows.
    EXPECT_EQ(FindDesktopWindow([](const std::string&) { return true; }), 0u);
    files = 0;
    for (const auto& e : fs::directory_iterator(FFolder)) files += e.path().extension() == ".win";
    EXPECT_EQ(files, 0u);
}

TEST_F(Desktop, AFolderOpenToOthersIsRefused) {
    fs::create_directories(FFolder);
    // 0755 opens the folder to others, and creating a window in it throws.
    chmod(FFolder.c_str(), 0755);
    EXPECT_THROW(TDesktopWindow("w", Handler()), Exception);
    chmod(FFolder.c_str(), 0700);
    TDesktopWindow w("w", Handler());
    // Opened up later: senders no longer trust it.
    chmod(FFolder.c_str(), 0711);
    EXPECT_TRUE(EnumDesktopWindows().empty());
    EXPECT_FALSE(PostDesktopMessage(w.Handle(), 1, 0, 0));
    chmod(FFolder.c_str(), 0700);
}

TEST_F(Desktop, AnotherUsersProcessIsNotHeard) {
    // Acting as uid and gid 65534 needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TDesktopWindow w("w", Handler());
    const std::string path = FFolder + "/" + std::to_string(w.Handle()) + ".win";
    // Even through a folder opened up by mistake, the window checks who calls.
    chmod(FDir.c_str(), 0711);
    chmod(FFolder.c_str(), 0711);
    chmod(path.c_str(), 0777);
    const int code = InChild([&] {
        // Exit codes 10 and 11 separate setup failures from the 0 that means the frame was written
        // or refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 11;
        // 32 bytes, with the rest left zero.
        char frame[32] = {'V', 'X', 'D', '1', 1, 0, 0, 0, 0x3F, 0x13};
        // The window may already have hung up on us, which is what it should do.
        send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        return 0;
    });
    // The folder is restored before the assertions so that a failure does not leave it open.
    chmod(FFolder.c_str(), 0700);
    ASSERT_EQ(code, 0);
    // A message of the own user after it shows the foreign one was dropped, not queued.
    ASSERT_TRUE(PostDesktopMessage(w.Handle(), 1, 0, 0));
    // Exactly one message, with Msg 1, shows that the foreign frame never reached the handler.
    ASSERT_TRUE(FInbox.WaitFor(1));
    const auto got = FInbox.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Msg, 1u);
}

TEST_F(Desktop, GarbageFromAPeerIsIgnored) {
    TDesktopWindow w("w", Handler());
    const std::string path = FFolder + "/" + std::to_string(w.Handle()) + ".win";
    // An empty connection, a short write, 32 bytes of 'x', and a 32-byte frame with zeros after
    // its header. Each connection is closed right after its write.
    const std::string inputs[] = {"", "short", std::string(32, 'x'), std::string("VXD1\x09\0\0\0", 8) + std::string(24, '\0')};
    for (const std::string& bytes : inputs) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        close(fd);
    }
    // After the garbage, the window still serves: the post is the only message delivered and the
    // title is unchanged.
    ASSERT_TRUE(PostDesktopMessage(w.Handle(), 2, 0, 0));
    ASSERT_TRUE(FInbox.WaitFor(1));
    EXPECT_EQ(FInbox.Messages().size(), 1u);
    EXPECT_EQ(GetDesktopWindowInfo(w.Handle())->Title, "w");
}

} // namespace
