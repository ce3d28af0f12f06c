/*
 * Exercises the TCP layer end to end on loopback: line reading, exact byte reads after a line,
 * buffered writes, connect failures, disconnecting from another thread, and a server that runs one
 * handler per connection. Each fixture test starts its own server with a handler, connects clients
 * to the port it picked, and stops it in TearDown. Errors arrive as ETcpError subclasses for
 * time-out, peer closed, not connected and over-long line, and the tests check which of them leave
 * the client disconnected. The end of the file also covers the comma-field helpers.
 */
#include "transfer/net/tcp_client.h"
#include "transfer/net/tcp_server.h"

#include "platform/streams.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// A server on an ephemeral loopback port whose connections run the given handler.
class ServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which clients read back through Port().
    void StartServer(TTcpServer::TConnectionHandler handler) {
        FServer = std::make_unique<TTcpServer>(std::move(handler));
        FServer->Listen("127.0.0.1", 0);
    }
    std::unique_ptr<TTcpClient> NewClient(int readTimeout = 0) {
        auto c = std::make_unique<TTcpClient>("127.0.0.1", FServer->Port());
        // The read time-out is set before Connect. Zero means a read waits without limit, which
        // the flood and disconnect tests rely on.
        c->SetReadTimeout(readTimeout);
        c->Connect();
        return c;
    }
    void TearDown() override {
        // Stop is needed because several handlers loop until their client goes away.
        if (FServer) FServer->Stop();
    }
    std::unique_ptr<TTcpServer> FServer;
};

// Sends fixed bytes to every client, then waits until the client goes away.
TTcpServer::TConnectionHandler Sends(std::string bytes) {
    // After writing, the handler reads lines only to notice the client closing, which ends it
    // through ETcpError.
    return [bytes](TTcpConnection& c) {
        c.Write(bytes);
        try {
            for (;;) c.ReadLn();
        } catch (const ETcpError&) {
        }
    };
}

// Answers every line with "<line>|" so that the exact line read shows.
void EchoLines(TTcpConnection& c) {
    // Runs until ReadLn raises because the client left or the server stopped.
    for (;;) c.Write(c.ReadLn() + "|\r\n");
}

using LineReading = ServerTest;

TEST_F(LineReading, DropsLfAndCrBeforeItOnly) {
    StartServer(Sends("0 3\r\nLF only\n a\rb \r\n\r\n-2 中文,名 字.dwg\r\nrest"));
    auto c = NewClient(5000);
    // Only LF ends a line, and only a CR just before it is dropped. A lone CR therefore stays
    // inside " a\rb ", an empty line reads as empty text, and UTF-8 passes through unchanged.
    const char* expected[] = {"0 3", "LF only", " a\rb ", "", "-2 中文,名 字.dwg"};
    for (const char* e : expected) EXPECT_EQ(c->ReadLn(), e);
    // "rest" has no line end: the read waits until its time-out.
    c->SetReadTimeout(50);
    EXPECT_EQ(c->ReadLn(), "");
    EXPECT_TRUE(c->ReadLnTimedOut());
    EXPECT_FALSE(c->Connected()) << "a timed-out exchange leaves the connection out of step";
}

TEST_F(LineReading, LineArrivingInPiecesIsJoined) {
    StartServer([&](TTcpConnection& c) {
        c.Write("0 ab");
        c.ReadLn(); // the client's go-ahead: the first piece has been sent apart
        c.Write("cd\r");
        c.Write("\nnext\n");
        c.ReadLn();
    });
    auto c = NewClient(5000);
    c->Write("go\r\n");
    // Pieces are joined until an LF arrives, even when the CR and the LF come in separate writes.
    EXPECT_EQ(c->ReadLn(), "0 abcd");
    EXPECT_FALSE(c->ReadLnTimedOut());
    EXPECT_EQ(c->ReadLn(), "next");
}

TEST_F(LineReading, LongestLineIsAcceptedLongerRaises) {
    // A line of exactly MaxLineLength bytes, not counting its end, is accepted. One byte more
    // raises ETcpLineTooLong and drops the connection.
    const std::string longest(TTcpConnection::MaxLineLength, 'x');
    StartServer(Sends(longest + "\r\n" + longest + "y\n"));
    auto c = NewClient(5000);
    EXPECT_EQ(c->ReadLn(), longest);
    EXPECT_THROW(c->ReadLn(), ETcpLineTooLong);
    EXPECT_FALSE(c->Connected());
}

TEST_F(LineReading, UnendedFloodRaisesWithoutWaitingForLf) {
    StartServer(Sends(std::string(100000, 'z')));
    auto c = NewClient(0); // no time-out: only the length limit can end the read
    EXPECT_THROW(c->ReadLn(), ETcpLineTooLong);
}

TEST_F(LineReading, PeerClosingRaises) {
    StartServer([](TTcpConnection& c) { c.Write("partial"); });
    auto c = NewClient(5000);
    // "partial" has no line end, so the close raises ETcpClosed instead of returning the fragment.
    // The next read finds the client already disconnected.
    EXPECT_THROW(c->ReadLn(), ETcpClosed);
    EXPECT_FALSE(c->Connected());
    EXPECT_THROW(c->ReadLn(), ETcpNotConnected);
}

using ByteReading = ServerTest;

TEST_F(ByteReading, PayloadAfterLineIsReadExactly) {
    std::string payload;
    // The repeating pattern of 251 byte values means a shifted or lost byte changes the
    // comparison.
    for (int i = 0; i < 300000; ++i) payload += static_cast<char>(i % 251);
    StartServer(Sends("0 300000\r\n" + payload + "0 1\r\n"));
    auto c = NewClient(5000);
    EXPECT_EQ(c->ReadLn(), "0 300000");
    TMemoryStream m;
    // ReadStream and ReadBytes take bytes from the same buffer the line reader filled, so the
    // split at 100000 and the following "0 1" line both land exactly.
    c->ReadStream(m, 100000);
    auto rest = c->ReadBytes(200000);
    ASSERT_EQ(m.Size(), 100000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 100000), payload.substr(0, 100000));
    EXPECT_EQ(std::string(rest.begin(), rest.end()), payload.substr(100000));
    EXPECT_EQ(c->ReadLn(), "0 1");
}

TEST_F(ByteReading, MissingBytesRaiseTimeoutOrClosed) {
    StartServer(Sends("abc"));
    auto c = NewClient(50);
    // Only three bytes ever arrive, so after 50 ms ReadBytes raises ETcpTimeout and the client
    // disconnects.
    EXPECT_THROW(c->ReadBytes(4), ETcpTimeout);
    EXPECT_FALSE(c->Connected());

    FServer->Stop();
    // This handler returns right after writing, so the peer closes and the short read raises
    // ETcpClosed instead.
    StartServer([](TTcpConnection& c) { c.Write("abc"); });
    auto d = NewClient(5000);
    EXPECT_THROW(d->ReadBytes(4), ETcpClosed);
}

using Writing = ServerTest;

TEST_F(Writing, BufferSendsCommandAndPayloadTogetherOrNothing) {
    StartServer([](TTcpConnection& c) {
        for (;;) {
            std::string line = c.ReadLn();
            // Reads the count after "Put " and then that many bytes, and echoes both. The reply
            // shows exactly what arrived for each command.
            auto data = c.ReadBytes(static_cast<size_t>(std::stoi(line.substr(4))));
            c.Write("0 " + line + "," + std::string(data.begin(), data.end()) + "\r\n");
        }
    });
    auto c = NewClient(5000);
    // Between OpenWriteBuffer and CloseWriteBuffer, writes only collect; CloseWriteBuffer sends
    // them as one piece.
    c->OpenWriteBuffer();
    c->Write("Put 5\r\n");
    c->Write("hello", 5);
    EXPECT_TRUE(c->WriteBufferOpen());
    c->CloseWriteBuffer();
    EXPECT_EQ(c->ReadLn(), "0 Put 5,hello");

    c->OpenWriteBuffer();
    c->Write("Put 9\r\nlost");
    // CancelWriteBuffer drops what was collected, and later writes go straight out again.
    c->CancelWriteBuffer();
    c->Write("Put 2\r\nok");
    EXPECT_EQ(c->ReadLn(), "0 Put 2,ok") << "nothing of a cancelled buffer reaches the peer";
}

TEST(TcpClient, ConnectFailuresRaise) {
    TTcpClient refused("127.0.0.1", 0);
    {
        // A port that was just free: nobody listens there.
        TTcpServer probe([](TTcpConnection&) {});
        probe.Listen("127.0.0.1", 0);
        refused.SetPort(probe.Port());
    }
    refused.SetConnectTimeout(2000);
    EXPECT_THROW(refused.Connect(), ETcpError);
    EXPECT_FALSE(refused.Connected());

    // The reserved .invalid domain never resolves, so Connect raises, and a later Write raises
    // ETcpNotConnected.
    TTcpClient unresolvable("no-such-host.invalid", 8091);
    EXPECT_THROW(unresolvable.Connect(), ETcpError);
    EXPECT_THROW(unresolvable.Write("x"), ETcpNotConnected);
}

using Disconnecting = ServerTest;

TEST_F(Disconnecting, FromAnotherThreadEndsABlockedRead) {
    std::promise<void> reached;
    StartServer([&](TTcpConnection& c) {
        c.ReadLn();
        // The signal comes only after the first line, so the client is surely connected and served
        // before its reader starts.
        reached.set_value();
        c.ReadLn(); // stays until the client goes
    });
    auto c = NewClient(0); // waits without limit
    c->Write("hi\r\n");
    reached.get_future().wait();
    // The reader runs on its own thread and reports whether ReadLn returned or raised ETcpClosed.
    auto reader = std::async(std::launch::async, [&] {
        try {
            c->ReadLn();
            return std::string("returned");
        } catch (const ETcpClosed&) {
            return std::string("closed");
        }
    });
    // Disconnect until the reader has seen it: the call may come before the
    // reader blocks, which must work as well.
    while (reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) c->Disconnect();
    EXPECT_EQ(reader.get(), "closed");
    EXPECT_FALSE(c->Connected());
    c->Disconnect(); // twice is harmless
}

TEST_F(Disconnecting, ReconnectAfterDisconnect) {
    StartServer(EchoLines);
    auto c = NewClient(5000);
    c->Disconnect();
    // Connect after Disconnect opens a fresh connection to the same host and port.
    c->Connect();
    c->Write("again\r\n");
    EXPECT_EQ(c->ReadLn(), "again|");
}

using Serving = ServerTest;

TEST_F(Serving, ManyClientsAtOnceAndStopEndsBlockedHandlers) {
    StartServer(EchoLines);
    std::vector<std::thread> threads;
    std::vector<std::string> results(16);
    // Sixteen clients on their own threads each send 20 lines and wait for each echo, so the
    // results show replies never cross between connections.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            auto c = NewClient(10000);
            std::string all;
            for (int k = 0; k < 20; ++k) {
                c->Write(std::to_string(i) + "-" + std::to_string(k) + "\r\n");
                all += c->ReadLn();
            }
            results[i] = all;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 16; ++i) {
        std::string expected;
        for (int k = 0; k < 20; ++k) expected += std::to_string(i) + "-" + std::to_string(k) + "|";
        EXPECT_EQ(results[i], expected);
    }

    // Idle connections block their handlers in ReadLn; Stop must still return.
    auto a = NewClient(5000);
    auto b = NewClient(5000);
    a->Write("x\r\n");
    EXPECT_EQ(a->ReadLn(), "x|");
    FServer->Stop();
    // Once Stop returns, no connection is counted, and the idle client b sees its connection
    // closed.
    EXPECT_EQ(FServer->ConnectionCount(), 0u);
    EXPECT_THROW(b->ReadLn(), ETcpClosed);
}

TEST(TcpServer, ListenFailuresRaise) {
    TTcpServer first([](TTcpConnection&) {});
    first.Listen("127.0.0.1", 0);
    TTcpServer second([](TTcpConnection&) {});
    // A port already in use, an address that does not parse, and a second Listen on a listening
    // server all raise ETcpError.
    EXPECT_THROW(second.Listen("127.0.0.1", first.Port()), ETcpError);
    EXPECT_THROW(second.Listen("not an address", 0), ETcpError);
    EXPECT_THROW(first.Listen("127.0.0.1", 0), ETcpError);
}

} // namespace

#include "transfer/net/fields.h"

namespace {

// TakeField removes the text up to the first comma, and the comma itself, without trimming. On
// empty text it returns empty text.
TEST(Fields, TakingFieldsAndReadingNumbers) {
    std::string text = "u1, 5 ,a,b";
    EXPECT_EQ(TakeField(text), "u1");
    EXPECT_EQ(TakeField(text), " 5 ");
    EXPECT_EQ(text, "a,b") << "the rest keeps its commas";
    EXPECT_EQ(TakeField(text), "a");
    EXPECT_EQ(TakeField(text), "b");
    EXPECT_EQ(text, "");
    EXPECT_EQ(TakeField(text), "");

    struct Case {
        const char* text;
        int32_t asInt;
        int64_t asInt64;
    };
    // Both readers trim blanks, accept one sign and decimal digits only, and return the given
    // default (-1 here) otherwise or on overflow. 2147483648 fits only the 64-bit reader;
    // 9223372036854775808 fits neither.
    const Case cases[] = {
        {" 5 ", 5, 5},           {"+7", 7, 7},   {"-36", -36, -36},   {"", -1, -1},   {"5x", -1, -1},
        {"0x10", -1, -1},        {"--5", -1, -1}, {"+-5", -1, -1},    {"-", -1, -1},
        {"2147483648", -1, 2147483648LL},        {"9223372036854775808", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldToInt(c.text, -1), c.asInt) << c.text;
        EXPECT_EQ(FieldToInt64(c.text, -1), c.asInt64) << c.text;
    }
    // TrimBlanks strips spaces, tabs, CR and LF at both ends. HasLineBreak counts a lone CR.
    // SameText folds case for ASCII letters only.
    EXPECT_EQ(TrimBlanks("\t a b \r\n"), "a b");
    EXPECT_TRUE(HasLineBreak("a\rb"));
    EXPECT_FALSE(HasLineBreak("a b,中文"));
    EXPECT_TRUE(SameText("Create", "cREATE"));
    EXPECT_FALSE(SameText("Create", "Creat"));
    EXPECT_FALSE(SameText("É", "é")) << "only ASCII letters fold";
}

} // namespace
