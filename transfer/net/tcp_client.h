// The client end of a TCP connection: host, port and an optional connect
// time-out; connecting and disconnecting are the owner's calls.
#pragma once

#include "transfer/net/tcp_connection.h"

#include <cstdint>
#include <string>

class TTcpClient : public TTcpConnection {
public:
    TTcpClient() = default;
    TTcpClient(std::string host, uint16_t port) : FHost(std::move(host)), FPort(port) {}

    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& host) { FHost = host; }
    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t port) { FPort = port; }
    // Milliseconds a Connect may take; 0 or less leaves it to the system.
    int ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int ms) { FConnectTimeout = ms; }

    // Resolves Host and connects to the first address that answers; ETcpError
    // when none does, when the time-out passes, or when already connected.
    // A Disconnect from another thread ends a running Connect.
    void Connect();

private:
    std::string FHost;
    uint16_t FPort = 0;
    int FConnectTimeout = 0;
};
