/*
 * Implements the per-user window desktop over Unix domain sockets in a private folder. Each
 * TDesktopWindow binds a listening socket under a temporary name, publishes it with a hard link as
 * "<handle>.win" and runs a listener thread that accepts one connection per exchange, reads one
 * 32-byte frame and answers a query or hands the message to the handler, directly or through the
 * dispatcher. Senders connect by handle, check the peer's credentials, write one frame and, for
 * sends and queries, read one answer frame. A process-wide map from handle to window lets a
 * window's own thread turn a send to itself into a direct handler call.
 */
#include "platform/desktop.h"

#include "platform/errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// One frame of the exchange; both ends run on the same machine, so the
// fields are in the host's byte order.
struct TFrame {
    // ValidFrame compares these bytes; a frame with others is dropped.
    char Magic[4];
    // kPost, kSend or kQuery from a sender; kAnswer in a reply.
    uint32_t Kind;
    uint32_t Msg;    // the message; in the answer to a query: the show state
    uint32_t Length; // bytes of text that follow (the title in the answer to a query)
    uint64_t WParam;
    int64_t LParam; // in the answer to a sent message: the result
};
// The frame travels as raw bytes, so its layout must have no padding: 4 + 4 + 4 + 4 + 8 + 8 = 32.
static_assert(sizeof(TFrame) == 32);

constexpr char kMagic[4] = {'V', 'X', 'D', '1'};
enum : uint32_t { kPost = 1, kSend = 2, kQuery = 3, kAnswer = 0x81 };
// Cap on title bytes: the window truncates to it and a sender rejects a larger Length before
// allocating.
constexpr uint32_t kMaxTitle = 1024;
// Deadline for each read or write of one exchange and for a blocking connect.
constexpr int kIoTimeoutMs = 2000;
const char* const kSuffix = ".win";

// Owns one descriptor and closes it on destruction; move assignment swaps, so the previous
// descriptor is closed when the moved-from object dies.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(TFd&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
    TFd& operator=(TFd&& o) noexcept {
        std::swap(FFd, o.FFd);
        return *this;
    }
    int Get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }

private:
    int FFd;
};

uint64_t NowMs() {
    // The steady clock keeps deadlines unaffected by changes to the wall clock.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Waits until fd is ready for events or the deadline passes.
bool WaitReady(int fd, short events, uint64_t deadline) {
    // Each poll waits at most 60 s so the millisecond count fits in an int; EINTR retries with the
    // remaining time, and any other poll error reports failure.
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= deadline) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 60000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// The caller passes the deadline, so one deadline can cover a header and the text that follows it.
bool ReadAll(int fd, void* buf, size_t len, uint64_t deadline) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        if (!WaitReady(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, p, len, 0);
        // The peer closed the connection before len bytes arrived; the partial data is abandoned.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* buf, size_t len) {
    const auto* p = static_cast<const char*>(buf);
    // Each call gets its own deadline of kIoTimeoutMs.
    const uint64_t deadline = NowMs() + kIoTimeoutMs;
    while (len > 0) {
        if (!WaitReady(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL makes a closed peer produce an error return instead of SIGPIPE ending the
        // process.
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

TFrame MakeFrame(uint32_t kind, uint32_t msg = 0, uint64_t wParam = 0, int64_t lParam = 0, uint32_t length = 0) {
    // Zero-initialised so unused fields go out as zeros.
    TFrame f{};
    std::memcpy(f.Magic, kMagic, sizeof kMagic);
    f.Kind = kind;
    f.Msg = msg;
    f.Length = length;
    f.WParam = wParam;
    f.LParam = lParam;
    return f;
}

bool ValidFrame(const TFrame& f) {
    return std::memcmp(f.Magic, kMagic, sizeof kMagic) == 0;
}

// The credentials of the process at the other end of a connected socket.
bool PeerCred(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the pid, uid and gid of the peer process as of the connect; a short result
    // counts as failure.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

bool PeerIsOwnUser(int fd, int32_t* pid = nullptr) {
    ucred cred{};
    // Compared with the effective uid, the same id that owns the private folder.
    if (!PeerCred(fd, cred) || cred.uid != ::geteuid()) return false;
    if (pid) *pid = cred.pid;
    return true;
}

// The folder exists, is a real folder of ours, and nobody else may enter it.
bool IsPrivateFolder(const std::string& folder) {
    // lstat does not follow a symlink, so a symlink to a folder fails S_ISDIR; the mode test
    // demands no group or other permission bits.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Creates the desktop folder when missing (its parents too) and checks it.
std::string PrivateFolder() {
    const std::string folder = DesktopFolder();
    // Creates each prefix ending before a '/' and then the whole path, e.g. "/a/b" creates "/a",
    // then "/a/b"; starting at 1 skips the lone root "/".
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos < folder.size() && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        // New folders get 0700; an existing folder keeps its mode and must pass the check below.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw EOSError(errno);
    }
    if (!IsPrivateFolder(folder))
        throw Exception("The desktop folder " + folder + " is not a private folder of this user");
    return folder;
}

std::string SocketPath(const std::string& folder, TDesktopHandle wnd) {
    // E.g. handle 315909 gives "<folder>/315909.win".
    return folder + "/" + std::to_string(wnd) + kSuffix;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL; a longer path is rejected rather than cut.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to a window of the own user; a registration whose process has
// ended is removed. Empty when the window is gone or foreign.
TFd ConnectTo(TDesktopHandle wnd, uint32_t timeoutMs) {
    const std::string folder = DesktopFolder();
    // The folder is checked on every connect, not only at registration.
    if (wnd == 0 || !IsPrivateFolder(folder)) return TFd();
    const std::string path = SocketPath(folder, wnd);
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return TFd();
    TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return TFd();
    // A full backlog makes connect wait; not longer than this.
    timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Published sockets listen before they get their name, so a refusal
        // means the window's process is gone.
        if (errno == ECONNREFUSED) ::unlink(path.c_str());
        return TFd();
    }
    // The peer's uid is checked after connecting, so a socket bound by another user is never
    // talked to.
    if (!PeerIsOwnUser(fd.Get())) return TFd();
    return fd;
}

bool ParseHandle(const std::string& name, TDesktopHandle& wnd) {
    const size_t suffix = std::strlen(kSuffix);
    // 1 to 10 digits before ".win", so the value cannot overflow uint64_t; names like the ".new-"
    // temporaries fail the suffix or digit test.
    if (name.size() <= suffix || name.size() > suffix + 10) return false;
    if (name.compare(name.size() - suffix, suffix, kSuffix) != 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < name.size() - suffix; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    // 0 is no window, and 4294967296.win exceeds the handle type.
    if (v == 0 || v > UINT32_MAX) return false;
    wnd = static_cast<TDesktopHandle>(v);
    return true;
}

} // namespace

std::string DesktopFolder() {
    // An empty variable counts as unset.
    if (const char* d = std::getenv("VEXDRAW_DESKTOP"); d && *d) return d;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/vexdraw-desktop";
    return "/tmp/vexdraw-desktop-" + std::to_string(::geteuid());
}

// ------------------------------------------------------------------ window

struct TDesktopWindow::TImpl : std::enable_shared_from_this<TImpl> {
    TDesktopHandler Handler;
    TDesktopDispatcher Dispatch;
    TDesktopHandle Handle = 0;
    std::string Path;
    // Owner thread and OwnerPid decide when SendDesktopMessage calls the handler directly.
    std::thread::id Owner;
    pid_t OwnerPid = 0;

    mutable std::mutex Lock; // guards Title and State
    std::string Title;
    TDesktopShowState State = TDesktopShowState::dsHidden;

    TFd ListenFd;
    // The destructor writes to this eventfd to wake the listener's blocking poll.
    TFd WakeFd;
    std::atomic<bool> Stopping{false};
    std::thread Listener;

    void Run();
    void Serve(int fd);
    int64_t Deliver(const TDesktopMessage& m);
};

namespace {

// The windows of this process, for messages sent to a window by its own thread.
std::mutex gLocalLock;
// Weak pointers, so the map does not keep a window alive; the destructor erases its entry.
std::map<TDesktopHandle, std::weak_ptr<TDesktopWindow::TImpl>> gLocal;
std::atomic<uint32_t> gNextLocal{1};

// Handles are the process id and a counter, so processes never pick the same one.
TDesktopHandle NextHandle() {
    for (;;) {
        // Low 22 bits of the pid shifted left by 8, plus an 8-bit counter, e.g. pid 1234, counter
        // 5 gives 1234 << 8 | 5 = 315909. The counter wraps after 256 windows and the constructor
        // retries on a taken name; a result of 0 is skipped.
        const uint32_t n = gNextLocal.fetch_add(1) & 0xFF;
        const TDesktopHandle h = (static_cast<uint32_t>(::getpid()) & 0x3FFFFF) << 8 | n;
        if (h != 0) return h;
    }
}

// The result a waiting sender gets from a dispatched call.
struct TPending {
    // Shared through shared_ptr between Deliver and the dispatched call, so the call can finish
    // after Deliver has given up.
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int64_t Result = 0;
};

} // namespace

// One thread serves connections one at a time, which keeps delivery in arrival order. It blocks in
// poll on the listening socket and the eventfd.
void TDesktopWindow::TImpl::Run() {
    for (;;) {
        pollfd p[2] = {{ListenFd.Get(), POLLIN, 0}, {WakeFd.Get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents || Stopping) return;
        if (!(p[0].revents & POLLIN)) continue;
        // Each connection carries one frame; it is closed when c goes out of scope.
        TFd c(::accept4(ListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c) Serve(c.Get());
    }
}

void TDesktopWindow::TImpl::Serve(int fd) {
    int32_t pid = 0;
    // The credentials are checked before any byte is read; their pid becomes SenderPid.
    if (!PeerIsOwnUser(fd, &pid)) return;
    TFrame f{};
    if (!ReadAll(fd, &f, sizeof f, NowMs() + kIoTimeoutMs) || !ValidFrame(f)) return;
    switch (f.Kind) {
    case kQuery: {
        std::string title;
        uint32_t state;
        {
            std::lock_guard<std::mutex> g(Lock);
            title = Title.substr(0, kMaxTitle);
            state = static_cast<uint32_t>(State);
        }
        // The show state travels in Msg and the title length in Length.
        const TFrame a = MakeFrame(kAnswer, state, 0, 0, static_cast<uint32_t>(title.size()));
        // The title goes only after the header has been written.
        if (WriteAll(fd, &a, sizeof a)) WriteAll(fd, title.data(), title.size());
        return;
    }
    case kPost:
    case kSend: {
        TDesktopMessage m{f.Msg, f.WParam, f.LParam, f.Kind == kSend, pid};
        const int64_t r = Deliver(m);
        // A stopping window sends no answer, so the sender's read fails and it gets no result.
        if (m.Sent && !Stopping) {
            const TFrame a = MakeFrame(kAnswer, f.Msg, 0, r);
            WriteAll(fd, &a, sizeof a);
        }
        return;
    }
    // Unknown kinds are dropped and the connection is closed.
    default:
        return;
    }
}

int64_t TDesktopWindow::TImpl::Deliver(const TDesktopMessage& m) {
    // Without a dispatcher the handler runs synchronously on the listener thread, so it delays
    // every later connection.
    if (!Dispatch) return Handler(m);
    std::weak_ptr<TImpl> self = weak_from_this();
    if (!m.Sent) {
        // The weak pointer makes a queued call do nothing once the window is destroyed.
        Dispatch([self, m] {
            if (auto w = self.lock(); w && !w->Stopping) w->Handler(m);
        });
        return 0;
    }
    auto pending = std::make_shared<TPending>();
    // A sent message blocks the listener until the dispatched call has finished or the window
    // stops, checking every 50 ms; on giving up the result is 0.
    Dispatch([self, m, pending] {
        int64_t r = 0;
        if (auto w = self.lock(); w && !w->Stopping) r = w->Handler(m);
        std::lock_guard<std::mutex> g(pending->Lock);
        pending->Result = r;
        pending->Finished = true;
        pending->Done.notify_all();
    });
    // The owner's thread may be the one that unregisters the window: give up then.
    std::unique_lock<std::mutex> g(pending->Lock);
    while (!pending->Finished && !Stopping) pending->Done.wait_for(g, std::chrono::milliseconds(50));
    return pending->Result;
}

TDesktopWindow::TDesktopWindow(const std::string& title, TDesktopHandler handler, TDesktopDispatcher dispatch)
    : FImpl(std::make_shared<TImpl>()) {
    FImpl->Handler = std::move(handler);
    FImpl->Dispatch = std::move(dispatch);
    FImpl->Title = title;
    FImpl->Owner = std::this_thread::get_id();
    FImpl->OwnerPid = ::getpid();

    const std::string folder = PrivateFolder();
    FImpl->ListenFd = TFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FImpl->WakeFd = TFd(::eventfd(0, EFD_CLOEXEC));
    if (!FImpl->ListenFd || !FImpl->WakeFd) throw EOSError(errno);

    // Bound and listening under a private name first, then published with
    // link(), which never replaces another window's name.
    const TDesktopHandle first = NextHandle();
    // The leading dot and prefix keep ParseHandle, and so enumeration, from ever picking up the
    // temporary name.
    const std::string temp = folder + "/.new-" + std::to_string(first);
    sockaddr_un longest, addr;
    // Checking the path of the largest handle, 4294967295, guarantees every later SocketPath fits
    // in sun_path.
    if (!FillAddress(SocketPath(folder, UINT32_MAX), longest) || !FillAddress(temp, addr))
        throw Exception("The desktop folder's name is too long: " + folder);
    ::unlink(temp.c_str());
    if (::bind(FImpl->ListenFd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FImpl->ListenFd.Get(), 64) != 0)
        throw EOSError(errno);
    TDesktopHandle wnd = first;
    // link fails with EEXIST when the name is taken. A live window moves on to a new handle;
    // otherwise the same handle is tried again, which succeeds once a refused connect has removed
    // the stale name. After 512 attempts it gives up.
    for (int attempt = 0;; ++attempt) {
        const std::string path = SocketPath(folder, wnd);
        if (::link(temp.c_str(), path.c_str()) == 0) {
            FImpl->Handle = wnd;
            FImpl->Path = path;
            break;
        }
        // Saved because unlink may change errno.
        const int err = errno;
        if (err != EEXIST || attempt >= 512) {
            ::unlink(temp.c_str());
            throw EOSError(err);
        }
        // Taken: by a live window, or left behind by an ended process with
        // the same number (then connecting removes it and the name is free).
        if (ConnectTo(wnd, kIoTimeoutMs)) wnd = NextHandle();
    }
    ::unlink(temp.c_str());
    {
        std::lock_guard<std::mutex> g(gLocalLock);
        // Registered only after publishing succeeded, so a failed constructor leaves no map entry.
        gLocal[FImpl->Handle] = FImpl;
    }
    // A raw pointer is captured; the destructor joins the thread before FImpl is released.
    FImpl->Listener = std::thread([impl = FImpl.get()] { impl->Run(); });
}

TDesktopWindow::~TDesktopWindow() {
    {
        std::lock_guard<std::mutex> g(gLocalLock);
        // Removed first, so the direct-call path in SendDesktopMessage no longer finds this
        // window.
        gLocal.erase(FImpl->Handle);
    }
    // Unpublish first: from now on a connect finds nothing rather than a refusal.
    ::unlink(FImpl->Path.c_str());
    FImpl->Stopping = true;
    const uint64_t one = 1;
    // Writing 1 to the eventfd makes it readable, which ends the listener's poll.
    if (::write(FImpl->WakeFd.Get(), &one, sizeof one) < 0) {
        // The listener also ends at its next wake-up; nothing else to do.
    }
    // Join waits for an exchange in progress, including a Deliver that gives up within about 50 ms
    // of Stopping.
    if (FImpl->Listener.joinable()) FImpl->Listener.join();
}

TDesktopHandle TDesktopWindow::Handle() const {
    return FImpl->Handle;
}

std::string TDesktopWindow::Title() const {
    std::lock_guard<std::mutex> g(FImpl->Lock);
    return FImpl->Title;
}

void TDesktopWindow::SetTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(FImpl->Lock);
    FImpl->Title = title;
}

TDesktopShowState TDesktopWindow::ShowState() const {
    std::lock_guard<std::mutex> g(FImpl->Lock);
    return FImpl->State;
}

void TDesktopWindow::SetShowState(TDesktopShowState state) {
    std::lock_guard<std::mutex> g(FImpl->Lock);
    FImpl->State = state;
}

// ------------------------------------------------------------------ senders

std::optional<TDesktopWindowInfo> GetDesktopWindowInfo(TDesktopHandle wnd) {
    // One connection per query. The pid comes from the socket credentials, not from the frame.
    TFd fd = ConnectTo(wnd, kIoTimeoutMs);
    if (!fd) return std::nullopt;
    ucred cred{};
    PeerCred(fd.Get(), cred);
    const TFrame q = MakeFrame(kQuery);
    if (!WriteAll(fd.Get(), &q, sizeof q)) return std::nullopt;
    // One deadline covers both the answer header and the title.
    const uint64_t deadline = NowMs() + kIoTimeoutMs;
    TFrame a{};
    if (!ReadAll(fd.Get(), &a, sizeof a, deadline) || !ValidFrame(a) || a.Kind != kAnswer || a.Length > kMaxTitle)
        return std::nullopt;
    std::string title(a.Length, '\0');
    if (!ReadAll(fd.Get(), title.data(), title.size(), deadline)) return std::nullopt;
    TDesktopWindowInfo info;
    info.Handle = wnd;
    info.Title = std::move(title);
    info.Pid = cred.pid;
    // Values 0 to 2 are the enum's states; anything else is treated as hidden.
    info.ShowState = a.Msg <= 2 ? static_cast<TDesktopShowState>(a.Msg) : TDesktopShowState::dsHidden;
    return info;
}

std::vector<TDesktopWindowInfo> EnumDesktopWindows() {
    std::vector<TDesktopWindowInfo> result;
    const std::string folder = DesktopFolder();
    // A missing or foreign folder yields an empty list rather than an exception.
    if (!IsPrivateFolder(folder)) return result;
    std::vector<TDesktopHandle> handles;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            TDesktopHandle wnd = 0;
            if (ParseHandle(e->d_name, wnd)) handles.push_back(wnd);
        }
        ::closedir(d);
    }
    // Sorted ascending, which fixes the order FindDesktopWindow searches in. Querying each handle
    // connects to it, removing names of ended processes; windows that do not answer are left out.
    std::sort(handles.begin(), handles.end());
    for (TDesktopHandle wnd : handles)
        if (auto info = GetDesktopWindowInfo(wnd)) result.push_back(std::move(*info));
    return result;
}

TDesktopHandle FindDesktopWindow(const std::function<bool(const std::string&)>& match) {
    for (const auto& w : EnumDesktopWindows())
        if (match(w.Title)) return w.Handle;
    return 0;
}

bool PostDesktopMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam) {
    TFd fd = ConnectTo(wnd, kIoTimeoutMs);
    if (!fd) return false;
    const TFrame f = MakeFrame(kPost, msg, wParam, lParam);
    // True means the frame was written, not that the handler ran.
    return WriteAll(fd.Get(), &f, sizeof f);
}

std::optional<int64_t> SendDesktopMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam,
                                          uint32_t timeoutMs) {
    // A window's own thread calls its handler directly, as it cannot wait for itself.
    std::shared_ptr<TDesktopWindow::TImpl> local;
    {
        std::lock_guard<std::mutex> g(gLocalLock);
        if (auto it = gLocal.find(wnd); it != gLocal.end()) local = it->second.lock();
    }
    // The handler is called directly, bypassing the dispatcher: Deliver would wait on a call
    // queued to this very thread.
    if (local && local->OwnerPid == ::getpid() && local->Owner == std::this_thread::get_id() && !local->Stopping)
        return local->Handler(TDesktopMessage{msg, wParam, lParam, true, static_cast<int32_t>(::getpid())});

    // The connect is bounded by kIoTimeoutMs even when timeoutMs is larger.
    TFd fd = ConnectTo(wnd, std::min<uint32_t>(timeoutMs, kIoTimeoutMs));
    if (!fd) return std::nullopt;
    const TFrame f = MakeFrame(kSend, msg, wParam, lParam);
    if (!WriteAll(fd.Get(), &f, sizeof f)) return std::nullopt;
    TFrame a{};
    // The answer gets the full timeoutMs, 5000 ms by default; the result travels in LParam.
    if (!ReadAll(fd.Get(), &a, sizeof a, NowMs() + timeoutMs) || !ValidFrame(a) || a.Kind != kAnswer)
        return std::nullopt;
    return a.LParam;
}
