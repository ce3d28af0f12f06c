// One TCP connection with blocking calls that each have a deadline: read a
// line, read exactly n bytes, write (optionally gathered in a write buffer and
// sent as one transmission). The client and the server side share it.
//
// Every blocking call starts an asynchronous operation on the connection's own
// I/O context and runs that context for at most the time-out; when the
// operation did not finish, the socket is closed and the call reports the
// time-out. Disconnect may be called from any thread and makes a blocked call
// on the owning thread return at once.
#pragma once

#include "platform/errors.h"

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TStream;

// Failures of the connection; the message says what happened.
class ETcpError : public Exception {
public:
    using Exception::Exception;
};
// The peer closed the connection (or it was disconnected) while data was expected.
class ETcpClosed : public ETcpError {
public:
    ETcpClosed() : ETcpError("Connection closed") {}
};
class ETcpNotConnected : public ETcpError {
public:
    ETcpNotConnected() : ETcpError("Not connected") {}
};
class ETcpTimeout : public ETcpError {
public:
    ETcpTimeout() : ETcpError("Read timed out") {}
};
class ETcpLineTooLong : public ETcpError {
public:
    ETcpLineTooLong() : ETcpError("Max line length exceeded") {}
};

class TTcpConnection {
public:
    // Longest line ReadLn accepts, without its line end.
    static constexpr size_t MaxLineLength = 16384;

    TTcpConnection();
    virtual ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Milliseconds a read may wait; 0 or less waits without limit. Writes use
    // the same limit. Set it before the calls that should use it.
    int ReadTimeout() const { return FReadTimeout; }
    void SetReadTimeout(int ms) { FReadTimeout = ms; }

    bool Connected();
    // Closes the connection; safe from any thread and when not connected.
    void Disconnect();

    // One line decoded as UTF-8: the bytes up to the first LF, without the LF
    // and without a CR right before it. When no complete line arrives within
    // the read time-out the result is empty, ReadLnTimedOut() is true and the
    // connection is closed (a late reply would otherwise be taken as the
    // answer to the next command). A line longer than MaxLineLength raises
    // ETcpLineTooLong and closes the connection; the peer closing the
    // connection raises ETcpClosed.
    std::string ReadLn();
    bool ReadLnTimedOut() const { return FReadLnTimedOut; }

    // Exactly count bytes; the read time-out applies to each wait for more
    // data. ETcpTimeout or ETcpClosed when they do not all arrive.
    void ReadBytes(void* buffer, size_t count);
    std::vector<uint8_t> ReadBytes(size_t count);
    // Appends exactly count bytes to the stream at its position.
    void ReadStream(TStream& target, int64_t count);

    // Sends the bytes now, or gathers them while the write buffer is open.
    void Write(const void* data, size_t count);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Gathers every Write until CloseWriteBuffer sends them together;
    // CancelWriteBuffer drops them so that nothing of them is sent.
    void OpenWriteBuffer();
    void CloseWriteBuffer();
    void CancelWriteBuffer();
    bool WriteBufferOpen() const { return FWriteBuffering; }

    // The peer's address as text ("127.0.0.1:50312"); empty when not connected.
    std::string PeerText();

protected:
    asio::io_context& IoContext() { return FIo; }
    asio::ip::tcp::socket& Socket() { return FSocket; }

    // Runs one asynchronous operation to completion or until timeoutMs
    // passes (0 or less: no limit). start receives the completion handler to
    // pass to the operation. Returns the operation's error; asio::error::timed_out
    // when the time ran out (the socket is then closed).
    template <class Start>
    asio::error_code RunWithDeadline(Start&& start, int timeoutMs, size_t* transferred = nullptr);

    // Brackets a blocking call: checks the connection and lets a Disconnect
    // from another thread reach the running operation.
    void BeginCall(bool needOpen = true);
    void EndCall();
    void CloseSocket();
    // Forgets what an earlier connection left unread or unsent.
    void ResetBuffers();

private:
    size_t ReadSome(int timeoutMs); // appends to FInBuf; returns the number read
    void SendNow(const void* data, size_t count);

    asio::io_context FIo;
    asio::ip::tcp::socket FSocket;
    std::mutex FLock;             // guards FSocket's open state, FBusy, FDisconnectRequested
    bool FBusy = false;           // a blocking call runs on the owning thread
    bool FDisconnectRequested = false;
    int FReadTimeout = 0;
    bool FReadLnTimedOut = false;
    std::string FInBuf;           // received bytes not yet taken
    bool FWriteBuffering = false;
    std::string FOutBuf;
};

template <class Start>
asio::error_code TTcpConnection::RunWithDeadline(Start&& start, int timeoutMs, size_t* transferred) {
    bool done = false;
    asio::error_code result;
    start([&](const asio::error_code& ec, size_t n = 0) {
        done = true;
        result = ec;
        if (transferred) *transferred = n;
    });
    FIo.restart();
    if (timeoutMs > 0)
        FIo.run_for(std::chrono::milliseconds(timeoutMs));
    else
        FIo.run();
    if (!done) {
        // Closing cancels the operation; let its handler run before returning.
        CloseSocket();
        FIo.restart();
        FIo.run();
        return asio::error::timed_out;
    }
    return result;
}
