/*
 * Runs the proxy: one thread accepts loopback clients, and each connection gets its own thread
 * that dials the upstream server and relays traffic one command at a time. For each command, Relay
 * reads the client line and splits it into a TSeenCommand. Under FLock it records the command and
 * asks the test's decide function for an action. It then forwards the line, any "Put" payload, the
 * server's reply line and any "Get" payload, applying the action at the block's midpoint or on the
 * reply. Every socket in use sits in FOpen so Stop can shut them all, wake the accept loop through
 * the pipe and join each thread before closing the listener.
 */
#include "tests/faults/fault_proxy.h"

#include "tests/support/loopback.h"

#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes received from one socket and not yet taken.
struct TReader {
    int Fd;
    std::string Buf;

    // Blocks in a single recv and retries only on EINTR. It returns false on peer close (0) or any
    // other error, and true after appending at least one byte.
    bool Fill() {
        char tmp[65536];
        for (;;) {
            const ssize_t n = recv(Fd, tmp, sizeof tmp, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            Buf.append(tmp, static_cast<size_t>(n));
            return true;
        }
    }
    // The next line with its LF; false when the peer closed first.
    bool Line(std::string& line) {
        size_t lf;
        // Keeps reading until a LF has arrived, so a line split across several segments is put
        // together. Bytes after the LF stay in Buf for the next call.
        while ((lf = Buf.find('\n')) == std::string::npos)
            if (!Fill()) return false;
        line = Buf.substr(0, lf + 1);
        Buf.erase(0, lf + 1);
        return true;
    }
    // Up to n bytes, at least one; false when the peer closed first.
    bool Some(size_t n, std::string& out) {
        // Reads the socket only when nothing is buffered, so bytes already held (such as payload
        // that came with its command line) go out first. The result may be shorter than n.
        if (Buf.empty() && !Fill()) return false;
        const size_t take = std::min(n, Buf.size());
        out = Buf.substr(0, take);
        Buf.erase(0, take);
        return true;
    }
};

// Disables Nagle and sends each byte in its own send, so each one leaves as a separate segment. It
// pauses 200 µs after every 1024 bytes and returns false at the first failed send.
bool Dribble(int fd, const std::string& bytes) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!loopback::SendAll(fd, bytes.substr(i, 1))) return false;
        if (i % 1024 == 1023) usleep(200); // let the reader see the pieces one by one
    }
    return true;
}

// A linger of zero makes the later close in Serve abort the connection with an RST rather than a
// normal close. The shutdown makes the relay's blocked reads on this socket end now.
void ResetSocket(int fd) {
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    shutdown(fd, SHUT_RDWR);
}

// Halfway through a block: runs the hook, then breaks the connection the
// way the action says. False when the connection is to end.
bool AtMidBlock(const TFaultAction& action, int down, int up) {
    if (action.MidBlock) action.MidBlock();
    if (action.Kind == TFaultAction::Reset) {
        ResetSocket(down);
        ResetSocket(up);
        return false;
    }
    // Truncate returns false without a reset, so Serve closes both sockets normally. Pass, Stall,
    // HalfClose and Dribble carry on.
    return action.Kind != TFaultAction::Truncate;
}

// Strips trailing bytes up to and including space (CR, LF, tabs), so "Put a,b\r\n" yields fields
// without the CR.
std::string TrimLine(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.pop_back();
    return s;
}

} // namespace

int64_t TSeenCommand::Number(size_t index) const {
    // Missing or empty fields give -1, and so does trailing non-digit text: "12x" gives -1, "12"
    // gives 12.
    if (index >= Fields.size() || Fields[index].empty()) return -1;
    char* end = nullptr;
    const long long v = std::strtoll(Fields[index].c_str(), &end, 10);
    return *end ? -1 : v;
}

TFaultProxy::TFaultProxy(uint16_t upstreamPort) : FUpstreamPort(upstreamPort) {
    FListener = loopback::Listen(FPort, 64);
    // The proxy cannot work without its listener or its wake pipe, so either failure aborts the
    // whole test process.
    if (FListener < 0 || pipe(FWake) != 0) std::abort();
    // Started last, once FListener and FWake are valid, because the loop polls both.
    FAccept = std::thread([this] { AcceptLoop(); });
}

TFaultProxy::~TFaultProxy() {
    Stop();
}

void TFaultProxy::SetDecide(TDecide decide) {
    std::lock_guard<std::mutex> lock(FLock);
    FDecide = std::move(decide);
}

std::vector<TSeenCommand> TFaultProxy::Commands() {
    std::lock_guard<std::mutex> lock(FLock);
    return FCommands;
}

void TFaultProxy::ClearCommands() {
    std::lock_guard<std::mutex> lock(FLock);
    FCommands.clear();
}

void TFaultProxy::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // A second call, such as Stop followed by the destructor, returns at once.
        if (FStopping) return;
        FStopping = true;
        // Shutting every tracked socket makes blocked recv calls in Relay fail, so each connection
        // thread returns.
        for (int fd : FOpen) shutdown(fd, SHUT_RDWR);
    }
    const char c = 0;
    (void)!write(FWake[1], &c, 1);
    // The byte written to the wake pipe makes AcceptLoop's poll return, so this join ends.
    FAccept.join();
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Swapped out only after the accept thread has joined, so no thread can be added after
        // this point.
        threads.swap(FThreads);
    }
    for (auto& t : threads) t.join();
    close(FListener);
    close(FWake[0]);
    close(FWake[1]);
}

void TFaultProxy::Track(int fd, bool add) {
    std::lock_guard<std::mutex> lock(FLock);
    if (add) {
        FOpen.insert(fd);
        // A socket opened after Stop set FStopping is shut at once, so a connection accepted
        // during shutdown cannot keep its thread blocked.
        if (FStopping) shutdown(fd, SHUT_RDWR);
    } else {
        FOpen.erase(fd);
    }
}

void TFaultProxy::AcceptLoop() {
    int number = 0;
    for (;;) {
        pollfd fds[2] = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // On EINTR the revents checks below still run; any other poll error ends the loop.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Any event on the wake pipe ends accepting, even while a client is waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int down = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (down < 0) continue;
        std::lock_guard<std::mutex> lock(FLock);
        // Connections are numbered from 1 in accept order. The thread is added under FLock because
        // Stop swaps FThreads out.
        FThreads.emplace_back([this, down, n = ++number] { Serve(down, n); });
    }
}

void TFaultProxy::Serve(int down, int number) {
    Track(down, true);
    // When the upstream cannot be reached, the client is simply closed.
    const int up = loopback::Connect(FUpstreamPort);
    if (up >= 0) {
        Track(up, true);
        Relay(down, up, number);
        Track(up, false);
        close(up);
    }
    Track(down, false);
    close(down);
}

bool TFaultProxy::Relay(int down, int up, int number) {
    // One reader per direction keeps any bytes read past a line for the next read.
    TReader client{down, {}};
    TReader server{up, {}};
    for (;;) {
        std::string line;
        if (!client.Line(line)) return false;
        TSeenCommand seen;
        seen.Connection = number;
        const std::string text = TrimLine(line);
        // Word is the text before the first space, and the rest splits at every comma: "Put a,,b"
        // gives fields "a", "" and "b".
        const size_t space = text.find(' ');
        seen.Word = text.substr(0, space);
        if (space != std::string::npos) {
            std::string rest = text.substr(space + 1);
            for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
                seen.Fields.push_back(rest.substr(0, comma));
            seen.Fields.push_back(rest);
        }
        TFaultAction action;
        {
            std::lock_guard<std::mutex> lock(FLock);
            FCommands.push_back(seen);
            // The decide function runs while FLock is held, so calling Commands, ClearCommands or
            // SetDecide from it would deadlock on the non-recursive mutex.
            if (FDecide) action = FDecide(seen);
        }
        const bool put = seen.Word == "Put";
        const bool get = seen.Word == "Get";
        // For a command without a block, the midpoint comes before forwarding: the hook runs, and
        // Reset or Truncate ends the connection before the server sees the line.
        if (!put && !get && !AtMidBlock(action, down, up)) return false;
        if (!loopback::SendAll(up, line)) return false;

        // A "Put" block goes up in two halves, the fault or hook between them.
        if (put) {
            // Field 3 is the payload length; a missing or bad value means no payload is relayed.
            const int64_t count = seen.Number(3);
            int64_t left = count > 0 ? count : 0;
            const int64_t half = left / 2;
            bool midDone = false;
            // With count 10, half is 5: pieces of up to 5 bytes go up, the midpoint runs once when
            // 5 have passed, then the other 5 follow. With count 0 the midpoint runs straight
            // away. want stops at half, so no piece crosses the midpoint.
            while (left > 0 || !midDone) {
                if (!midDone && count - left >= half) {
                    midDone = true;
                    if (!AtMidBlock(action, down, up)) return false;
                    continue;
                }
                std::string piece;
                const int64_t want = midDone ? left : half - (count - left);
                if (!client.Some(static_cast<size_t>(want), piece)) return false;
                if (!loopback::SendAll(up, piece)) return false;
                left -= static_cast<int64_t>(piece.size());
            }
        }

        std::string reply;
        if (!server.Line(reply)) return false;
        // The server's reply has been read and is dropped. The client is drained until it closes,
        // and that close is counted only if Stop did not cause it.
        if (action.Kind == TFaultAction::Stall || action.Kind == TFaultAction::HalfClose) {
            if (action.Kind == TFaultAction::HalfClose) shutdown(down, SHUT_WR);
            // Hold the reply; the client is expected to give up and close.
            std::string ignored;
            while (client.Some(65536, ignored)) {
            }
            bool stopping;
            {
                std::lock_guard<std::mutex> lock(FLock);
                stopping = FStopping;
            }
            if (!stopping) ++FStallsAbandoned;
            return false;
        }
        std::string payload;
        // A "Get" reply starting "0 " gives the payload length after it. The whole payload is
        // buffered before anything goes down, so its midpoint is exact.
        if (get && reply.rfind("0 ", 0) == 0) {
            const int64_t n = std::atoll(reply.c_str() + 2);
            while (static_cast<int64_t>(payload.size()) < n) {
                std::string piece;
                if (!server.Some(static_cast<size_t>(n - static_cast<int64_t>(payload.size())), piece)) return false;
                payload += piece;
            }
        }
        if (action.Kind == TFaultAction::Dribble) {
            if (!Dribble(down, reply + payload)) return false;
        } else if (get && !payload.empty() && (action.Kind != TFaultAction::Pass || action.MidBlock)) {
            const size_t half = payload.size() / 2;
            if (!loopback::SendAll(down, reply + payload.substr(0, half))) return false;
            if (!AtMidBlock(action, down, up)) return false;
            if (!loopback::SendAll(down, payload.substr(half))) return false;
        } else {
            // A "Get" with no payload still runs its midpoint hook before the reply goes down.
            if (get && action.MidBlock) action.MidBlock();
            if (!loopback::SendAll(down, reply + payload)) return false;
        }
        // Runs after the reply is sent, so a test can act once the client holds the full reply.
        if (action.AfterReply) action.AfterReply();
    }
}
