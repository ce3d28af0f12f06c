/*
 * Runs a one-thread-per-connection TCP server: an accept loop on FAcceptIo runs on its own thread,
 * and each accepted connection gets a thread that runs Serve. Serve calls the handler,
 * disconnects, and then sets the entry's done flag. FEntries, guarded by FLock, holds each
 * connection's thread, connection and flag. Finished entries are joined lazily when the next
 * connection is accepted. Stop closes the acceptor on the accept thread, then disconnects every
 * remaining connection and joins its thread.
 */
#include "transfer/net/tcp_server.h"

#include <chrono>

// A connection accepted by this server: the server fills its socket.
class TTcpServer::TServerConnection : public TTcpConnection {
public:
    // Async_accept needs the socket, and Socket() is protected in TTcpConnection.
    asio::ip::tcp::socket& AcceptSocket() { return Socket(); }
};

TTcpServer::TTcpServer(TConnectionHandler handler)
    : FHandler(std::move(handler)), FAcceptor(FAcceptIo), FRetryTimer(FAcceptIo) {}

TTcpServer::~TTcpServer() {
    // Destroying a std::thread that is still joinable terminates the program, so every thread must
    // be joined here.
    Stop();
}

void TTcpServer::Listen(const std::string& address, uint16_t port) {
    // After Stop the accept thread has been joined and is no longer joinable, so Listen may run
    // again.
    if (FAcceptThread.joinable()) throw ETcpError("Already listening");
    asio::error_code ec;
    auto addr = asio::ip::make_address(address, ec);
    if (ec) throw ETcpError("Not an address to listen on: " + address);
    asio::ip::tcp::endpoint ep(addr, port);
    FAcceptor.open(ep.protocol(), ec);
    if (!ec) FAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) FAcceptor.bind(ep, ec);
    if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
    // When any step fails, the acceptor is closed so that a later Listen can open it afresh.
    if (ec) {
        asio::error_code ignored;
        FAcceptor.close(ignored);
        throw ETcpError("Could not listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
    }
    // With port 0, this reads back the port the system chose.
    FPort = FAcceptor.local_endpoint().port();
    {
        std::lock_guard lock(FLock);
        FStopping = false;
    }
    // After a Stop, run has already returned, and the context must be restarted before it runs
    // again.
    FAcceptIo.restart();
    // The accept is queued before the thread starts so that run has work and does not return at
    // once.
    StartAccept();
    FAcceptThread = std::thread([this] { FAcceptIo.run(); });
}

void TTcpServer::StartAccept() {
    auto conn = std::make_shared<TServerConnection>();
    FAcceptor.async_accept(conn->AcceptSocket(), [this, conn](const asio::error_code& ec) {
        // An aborted accept or a closed acceptor means Stop ran; no new accept is queued, so run
        // runs out of work and the accept thread ends.
        if (ec == asio::error::operation_aborted || !FAcceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or a similar passing failure: try again shortly
            // instead of spinning.
            FRetryTimer.expires_after(std::chrono::milliseconds(100));
            FRetryTimer.async_wait([this](const asio::error_code& e) {
                if (!e && FAcceptor.is_open()) StartAccept();
            });
            return;
        }
        // Finished threads are joined only here and in Stop, so without new connections they wait
        // until Stop.
        ReapFinished();
        {
            std::lock_guard lock(FLock);
            if (FStopping) return; // conn closes with its last reference
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The thread captures conn and done, so it shares them with the entry that tracks it.
            FEntries.push_back(TEntry{std::thread([this, conn, done] { Serve(conn, done); }), conn, done});
        }
        StartAccept();
    });
}

void TTcpServer::Serve(const std::shared_ptr<TServerConnection>& conn, const std::shared_ptr<std::atomic<bool>>& done) {
    try {
        FHandler(*conn);
    } catch (...) {
        // The handler's own failure ends only its own connection.
    }
    // Disconnect runs even when the handler threw; done is set last, so a join after seeing it
    // waits only for the thread to exit.
    conn->Disconnect();
    done->store(true);
}

void TTcpServer::ReapFinished() {
    std::list<TEntry> finished;
    {
        std::lock_guard lock(FLock);
        for (auto it = FEntries.begin(); it != FEntries.end();) {
            auto next = std::next(it);
            // Splice moves the node, thread and all, without a copy; next is taken first because
            // the node leaves FEntries.
            if (it->Done->load()) finished.splice(finished.end(), FEntries, it);
            it = next;
        }
    }
    // The joins happen outside the lock, so ConnectionCount is not held up while threads end.
    for (auto& e : finished) e.Thread.join();
}

void TTcpServer::Stop() {
    if (FAcceptThread.joinable()) {
        // The close is posted so that it runs on the accept thread, the only thread touching
        // FAcceptor and the timer; the pending accept then ends with operation_aborted.
        asio::post(FAcceptIo, [this] {
            asio::error_code ignored;
            FAcceptor.close(ignored);
            FRetryTimer.cancel();
        });
        FAcceptThread.join();
    }
    std::list<TEntry> entries;
    {
        std::lock_guard lock(FLock);
        FStopping = true;
        entries.swap(FEntries);
    }
    // Every connection is disconnected before any join, so all blocked handlers return in parallel
    // instead of one after another.
    for (auto& e : entries) e.Conn->Disconnect();
    for (auto& e : entries) e.Thread.join();
}

size_t TTcpServer::ConnectionCount() {
    std::lock_guard lock(FLock);
    size_t n = 0;
    for (const auto& e : FEntries)
        if (!e.Done->load()) ++n;
    return n;
}
