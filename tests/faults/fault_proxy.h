// A TCP proxy on loopback between a transfer and the conversion server that
// follows the block-file protocol's framing (command line, "Put" payload,
// reply line, "Get" payload). It records every command, and for each one a
// test decides what happens: passed on, or broken by a reset, a half-close,
// a stall, a one-byte dribble or a cut inside the block; hooks let a test act
// (kill a process) halfway through a block or after a reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct TFaultAction {
    enum TKind {
        Pass,      // passed on unchanged
        Reset,     // both connections reset (RST) halfway through the block, or at once without one
        HalfClose, // the command reaches the server, the client's side is shut for writing instead of the reply
        Stall,     // the command reaches the server, its reply never reaches the client
        Dribble,   // the reply reaches the client one byte per send
        Truncate,  // half the block passes, then both connections close normally
    };
    TKind Kind = Pass;
    // Runs on the proxy's thread when half of the command's block (the "Put"
    // payload or the "Get" reply's payload) has passed, or right before the
    // command is passed on when it carries no block.
    std::function<void()> MidBlock;
    // Runs on the proxy's thread once the whole reply has been passed on.
    std::function<void()> AfterReply;
};

struct TSeenCommand {
    int Connection = 0; // numbered from 1 in accept order
    std::string Word;
    std::vector<std::string> Fields; // the argument text split at commas
    // The number in field index, or -1.
    int64_t Number(size_t index) const;
};

class TFaultProxy {
public:
    // Runs on the connection's thread for every command line received.
    using TDecide = std::function<TFaultAction(const TSeenCommand&)>;

    explicit TFaultProxy(uint16_t upstreamPort);
    ~TFaultProxy(); // Stop
    TFaultProxy(const TFaultProxy&) = delete;
    TFaultProxy& operator=(const TFaultProxy&) = delete;

    uint16_t Port() const { return FPort; }
    void SetDecide(TDecide decide);
    std::vector<TSeenCommand> Commands();
    void ClearCommands();
    // Connections on which a stalled reply was held and that the client then
    // closed by itself.
    int StallsAbandoned() const { return FStallsAbandoned; }
    // Ends every connection and the accept loop; waits for their threads.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int down, int number);
    bool Relay(int down, int up, int number);
    void Track(int fd, bool add);

    uint16_t FUpstreamPort;
    uint16_t FPort = 0;
    int FListener = -1;
    int FWake[2] = {-1, -1};
    std::thread FAccept;
    std::mutex FLock; // guards everything below
    TDecide FDecide;
    std::vector<TSeenCommand> FCommands;
    std::set<int> FOpen;
    std::vector<std::thread> FThreads;
    bool FStopping = false;
    std::atomic<int> FStallsAbandoned{0};
};
