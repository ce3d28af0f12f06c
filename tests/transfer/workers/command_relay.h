// A TCP relay between a transfer and the real server that speaks the
// block-file protocol's framing: it records every command line it passes
// on, and on request breaks the connection, alters a command or damages
// a payload, so that tests see what a worker sent and how it copes.
#pragma once

#include "transfer/net/tcp_client.h"
#include "transfer/net/tcp_server.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class TCommandRelay {
public:
    // Listens on an ephemeral loopback port and forwards to upstreamPort there.
    explicit TCommandRelay(uint16_t upstreamPort);
    ~TCommandRelay();

    uint16_t Port() const { return FServer.Port(); }
    // For the connections that come from now on.
    void SetUpstreamPort(uint16_t port) { FUpstreamPort = port; }

    // Command lines received so far, oldest first, and their first words.
    std::vector<std::string> Lines();
    std::vector<std::string> Words();
    // The number in field index (0 = user id) of every line whose word is word.
    std::vector<int64_t> Field(const std::string& word, size_t index);
    void ClearLog();
    // Connections that found no server behind the relay.
    int RefusedUpstream() const { return FRefused; }

    // Drops both connections when a "Put" arrives after n more have passed.
    void CutAfterPuts(int n) { FPutsBeforeCut = n; }
    // Applied to every command line before it is passed on.
    void SetRewrite(std::function<std::string(const std::string&)> rewrite);
    // Flips one byte of the next "Get" payload.
    void CorruptNextGet() { FCorruptGet = true; }

private:
    void Serve(TTcpConnection& down);
    // One command and its reply; false when the connection is to end.
    bool Relay(TTcpConnection& down, TTcpClient& up);

    std::mutex FLock; // guards the fields below
    std::vector<std::string> FLines;
    std::function<std::string(const std::string&)> FRewrite;
    std::set<TTcpClient*> FUpstreams;

    std::atomic<uint16_t> FUpstreamPort;
    std::atomic<int> FRefused{0};
    std::atomic<int> FPutsBeforeCut{-1};
    std::atomic<bool> FCorruptGet{false};
    TTcpServer FServer;
};
