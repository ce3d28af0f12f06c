// Window messages between programs of one user ("the desktop"): a top-level
// window registers with a title; any program of the same user finds it by its
// title and posts it a message (msg, wParam, lParam) without waiting, or
// sends one and waits for the result.
//
// Each registered window is a Unix domain socket "<handle>.win" in the
// desktop folder: $VEXDRAW_DESKTOP, else $XDG_RUNTIME_DIR/vexdraw-desktop,
// else /tmp/vexdraw-desktop-<uid>. The folder must belong to the user and be
// closed to everyone else (0700); a folder that is not is refused rather
// than used. Both ends check the other's credentials: a window accepts
// messages only from processes of its own user, and a sender talks only to
// windows of its own user.
//
// Messages to one window are delivered in the order in which they were
// posted. Every exchange is a fixed-size frame; a title travels with a
// length that is capped, so a peer can never make the other side read
// without bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A window's handle on the desktop; 0 is no window.
using TDesktopHandle = uint32_t;

struct TDesktopMessage {
    uint32_t Msg = 0;
    uint64_t WParam = 0;
    int64_t LParam = 0;
    bool Sent = false;     // the sender waits for the handler's result
    int32_t SenderPid = 0; // the sending process, from the socket's credentials
};

// How the window shows itself to others; kept by its owner.
enum class TDesktopShowState : uint32_t { dsHidden = 0, dsNormal = 1, dsMinimized = 2 };

// Handles one message and returns its result (the result of a posted message
// is dropped). Runs where the window's dispatcher runs it (see below).
using TDesktopHandler = std::function<int64_t(const TDesktopMessage&)>;
// Runs a call later on the thread that owns the window (e.g. a main thread's
// Queue); the call must not be run inside the dispatcher itself.
using TDesktopDispatcher = std::function<void(std::function<void()>)>;

// The desktop folder (see above); not created.
std::string DesktopFolder();

class TDesktopWindow {
public:
    // Registers a window with its title. Messages arrive on a listener thread
    // of the window and are handed to dispatch; without a dispatcher the
    // handler runs on the listener thread. A message sent from the thread
    // that created the window to the window itself runs the handler at once,
    // as a call. Fails with Exception when the desktop folder is not private
    // or the window cannot be registered.
    TDesktopWindow(const std::string& title, TDesktopHandler handler, TDesktopDispatcher dispatch = {});
    // Unregisters: no message is taken after this; a sender that waits gets no result.
    ~TDesktopWindow();
    TDesktopWindow(const TDesktopWindow&) = delete;
    TDesktopWindow& operator=(const TDesktopWindow&) = delete;

    TDesktopHandle Handle() const;
    std::string Title() const;
    void SetTitle(const std::string& title);
    TDesktopShowState ShowState() const;
    void SetShowState(TDesktopShowState state);

    struct TImpl;

private:
    std::shared_ptr<TImpl> FImpl;
};

struct TDesktopWindowInfo {
    TDesktopHandle Handle = 0;
    std::string Title;
    int32_t Pid = 0;
    TDesktopShowState ShowState = TDesktopShowState::dsHidden;
};

// The windows registered on the desktop now, by handle. Registrations left
// behind by ended processes are removed on the way.
std::vector<TDesktopWindowInfo> EnumDesktopWindows();
// The first window whose title matches; 0 when none.
TDesktopHandle FindDesktopWindow(const std::function<bool(const std::string& title)>& match);
// Information on one window; none when it is gone.
std::optional<TDesktopWindowInfo> GetDesktopWindowInfo(TDesktopHandle wnd);

// Queues a message for the window and returns at once; false when the window
// is gone or not the user's own.
bool PostDesktopMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam);
// Delivers a message and waits at most timeoutMs for the handler's result;
// none when the window is gone, not the user's own, or did not answer in time.
std::optional<int64_t> SendDesktopMessage(TDesktopHandle wnd, uint32_t msg, uint64_t wParam, int64_t lParam,
                                          uint32_t timeoutMs = 5000);
