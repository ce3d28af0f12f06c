// A TCP server with one thread per connection: an accept loop on a thread of
// its own hands each accepted connection to a handler that runs on the
// connection's own thread and uses the blocking calls of TTcpConnection.
#pragma once

#include "transfer/net/tcp_connection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TTcpServer {
public:
    // Runs on the connection's own thread; the connection is closed when it
    // returns. An exception that leaves it is dropped with the connection
    // (handlers that care catch and log their own).
    using TConnectionHandler = std::function<void(TTcpConnection& connection)>;

    explicit TTcpServer(TConnectionHandler handler);
    ~TTcpServer(); // Stop
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Binds address:port (port 0: the system picks one) and starts accepting.
    // When it returns, connections are accepted. ETcpError when binding fails
    // or the server is already listening.
    void Listen(const std::string& address, uint16_t port);
    // The bound port; 0 before Listen.
    uint16_t Port() const { return FPort; }
    // Stops accepting, disconnects every connection and waits until their
    // handlers have returned. Safe to call twice; not from a handler.
    void Stop();
    // Connections whose handlers still run.
    size_t ConnectionCount();

private:
    class TServerConnection;
    struct TEntry {
        std::thread Thread;
        std::shared_ptr<TServerConnection> Conn;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    void StartAccept();
    void Serve(const std::shared_ptr<TServerConnection>& conn, const std::shared_ptr<std::atomic<bool>>& done);
    void ReapFinished();

    TConnectionHandler FHandler;
    asio::io_context FAcceptIo;
    asio::ip::tcp::acceptor FAcceptor;
    asio::steady_timer FRetryTimer;
    std::thread FAcceptThread;
    uint16_t FPort = 0;
    std::mutex FLock; // guards FEntries and FStopping
    std::list<TEntry> FEntries;
    bool FStopping = false;
};
