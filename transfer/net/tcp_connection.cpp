/*
 * Wraps one asio TCP socket with a line and byte reader over an input buffer and an optional
 * output buffer that gathers writes into one send. Each socket call is bracketed by BeginCall and
 * EndCall, which mark the connection busy under FLock; a Disconnect from another thread during
 * such a call only sets a flag and posts the close, and EndCall applies a close still pending.
 * Bytes read ahead stay in FInBuf, so ReadLn, ReadBytes and ReadStream can be mixed on one reply.
 */
#include "transfer/net/tcp_connection.h"

#include "platform/streams.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr size_t ReadChunk = 65536;

// The error of a failed read or write as the exception to raise.
[[noreturn]] void RaiseFor(const asio::error_code& ec) {
    // A time-out gets its own exception so ReadLn can turn it into an empty reply; end of stream
    // and other signs of a closed or reset socket become ETcpClosed.
    if (ec == asio::error::timed_out) throw ETcpTimeout();
    if (ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
        ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::not_connected)
        throw ETcpClosed();
    throw ETcpError("Socket error: " + ec.message());
}

} // namespace

TTcpConnection::TTcpConnection() : FSocket(FIo) {}

TTcpConnection::~TTcpConnection() {
    CloseSocket();
}

bool TTcpConnection::Connected() {
    std::lock_guard lock(FLock);
    return FSocket.is_open();
}

void TTcpConnection::CloseSocket() {
    std::lock_guard lock(FLock);
    asio::error_code ignored;
    if (FSocket.is_open()) {
        FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        FSocket.close(ignored);
    }
    // Clearing the flag turns a close still posted by Disconnect into nothing.
    FDisconnectRequested = false;
}

void TTcpConnection::ResetBuffers() {
    FInBuf.clear();
    FOutBuf.clear();
    FWriteBuffering = false;
    FReadLnTimedOut = false;
}

void TTcpConnection::Disconnect() {
    {
        std::lock_guard lock(FLock);
        if (FBusy) {
            // The owning thread is inside a call and owns the socket until it
            // returns: hand the close to its I/O context, which it is running.
            FDisconnectRequested = true;
            asio::post(FIo, [this] {
                bool close;
                {
                    std::lock_guard inner(FLock);
                    // Checked again when the handler runs, because EndCall or CloseSocket may have
                    // handled the request meanwhile.
                    close = FDisconnectRequested;
                }
                if (close) CloseSocket();
            });
            return;
        }
    }
    CloseSocket();
}

void TTcpConnection::BeginCall(bool needOpen) {
    std::lock_guard lock(FLock);
    if (needOpen && !FSocket.is_open()) throw ETcpNotConnected();
    FBusy = true;
}

void TTcpConnection::EndCall() {
    bool close;
    {
        std::lock_guard lock(FLock);
        FBusy = false;
        close = FDisconnectRequested;
    }
    // A Disconnect whose close did not get to run yet still counts.
    if (close) CloseSocket();
}

size_t TTcpConnection::ReadSome(int timeoutMs) {
    char chunk[ReadChunk];
    size_t n = 0;
    BeginCall();
    asio::error_code ec = RunWithDeadline(
        [&](auto handler) { FSocket.async_read_some(asio::buffer(chunk), handler); }, timeoutMs, &n);
    EndCall();
    // Bytes that came with an error are kept; the error is raised only when nothing arrived, so it
    // surfaces on the next read.
    FInBuf.append(chunk, n);
    if (ec) {
        if (ec != asio::error::timed_out) CloseSocket(); // the connection is of no further use
        if (n == 0) RaiseFor(ec);
    }
    return n;
}

std::string TTcpConnection::ReadLn() {
    using Clock = std::chrono::steady_clock;
    FReadLnTimedOut = false;
    const int timeout = FReadTimeout;
    // One deadline spans all reads for the line, so a peer sending a byte at a time cannot stretch
    // the wait; scanned keeps each search to the new bytes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
    size_t scanned = 0;
    for (;;) {
        size_t lf = FInBuf.find('\n', scanned);
        if (lf != std::string::npos) {
            size_t len = lf;
            // The CR before the LF does not count against MaxLineLength and is not returned.
            if (len > 0 && FInBuf[len - 1] == '\r') --len;
            if (len > MaxLineLength) {
                CloseSocket();
                throw ETcpLineTooLong();
            }
            std::string line = FInBuf.substr(0, len);
            FInBuf.erase(0, lf + 1);
            return line;
        }
        scanned = FInBuf.size();
        // MaxLineLength bytes and a CR may still be followed by the LF.
        if (FInBuf.size() > MaxLineLength + 1) {
            CloseSocket();
            throw ETcpLineTooLong();
        }
        // Without a positive FReadTimeout the deadline is not checked and wait stays 0.
        int wait = 0;
        if (timeout > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                CloseSocket();
                FReadLnTimedOut = true;
                return {};
            }
            wait = static_cast<int>(left);
        }
        try {
            ReadSome(wait);
        } catch (const ETcpTimeout&) {
            // The empty line comes with FReadLnTimedOut set, which tells it apart from a real
            // empty line.
            FReadLnTimedOut = true;
            return {};
        }
    }
}

void TTcpConnection::ReadBytes(void* buffer, size_t count) {
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        // Bytes already in FInBuf, such as those ReadLn read past its line, are used before the
        // socket is read.
        if (FInBuf.empty()) ReadSome(FReadTimeout);
        size_t n = std::min(count, FInBuf.size());
        std::copy_n(FInBuf.data(), n, out);
        FInBuf.erase(0, n);
        out += n;
        count -= n;
    }
}

std::vector<uint8_t> TTcpConnection::ReadBytes(size_t count) {
    std::vector<uint8_t> data(count);
    ReadBytes(data.data(), count);
    return data;
}

void TTcpConnection::ReadStream(TStream& target, int64_t count) {
    while (count > 0) {
        if (FInBuf.empty()) ReadSome(FReadTimeout);
        size_t n = std::min(static_cast<size_t>(count), FInBuf.size());
        // Written to the target chunk by chunk, so memory grows only with what arrives.
        target.WriteBuffer(FInBuf.data(), static_cast<int64_t>(n));
        FInBuf.erase(0, n);
        count -= static_cast<int64_t>(n);
    }
}

void TTcpConnection::SendNow(const void* data, size_t count) {
    if (count == 0) return;
    BeginCall();
    asio::error_code ec = RunWithDeadline(
        [&](auto handler) { asio::async_write(FSocket, asio::buffer(data, count), handler); }, FReadTimeout);
    EndCall();
    if (ec) {
        CloseSocket();
        RaiseFor(ec);
    }
}

void TTcpConnection::Write(const void* data, size_t count) {
    if (FWriteBuffering) {
        FOutBuf.append(static_cast<const char*>(data), count);
        return;
    }
    SendNow(data, count);
}

void TTcpConnection::OpenWriteBuffer() {
    FOutBuf.clear();
    FWriteBuffering = true;
}

void TTcpConnection::CloseWriteBuffer() {
    std::string out;
    // The buffer is emptied and buffering ended before sending, so a failing send leaves no stale
    // bytes for the next command.
    out.swap(FOutBuf);
    FWriteBuffering = false;
    SendNow(out.data(), out.size());
}

void TTcpConnection::CancelWriteBuffer() {
    FOutBuf.clear();
    FWriteBuffering = false;
}

std::string TTcpConnection::PeerText() {
    std::lock_guard lock(FLock);
    asio::error_code ec;
    auto ep = FSocket.remote_endpoint(ec);
    // An empty text when the socket is closed or the peer address cannot be read.
    if (ec) return {};
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}
