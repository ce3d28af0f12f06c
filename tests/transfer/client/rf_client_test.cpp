/*
 * Tests TRFClient. It writes one-line commands whose first field is its first constructor
 * argument, here u1, and reads back a status code with fields and sometimes raw payload bytes. The
 * scripted server answers commands in arrival order with queued replies, whatever the command.
 * Each test therefore queues replies in the order its calls will send commands, then checks the
 * exact command text the server recorded. Several cases check that the client reads exactly one
 * reply per call, so that one reply's bytes are never taken as part of the next.
 */
#include "transfer/client/rf_client.h"

#include "transfer/net/tcp_client.h"
#include "transfer/net/tcp_server.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// A server that records each command (its line, and for "Put" "|" and the
// payload) and answers it with the next scripted reply, sent as given. With
// no reply left it stays silent; an empty reply closes the connection.
class ScriptedServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, which the client then takes from Port().
        FServer = std::make_unique<TTcpServer>([this](TTcpConnection& c) { Serve(c); });
        FServer->Listen("127.0.0.1", 0);
        FTcp.SetHost("127.0.0.1");
        FTcp.SetPort(FServer->Port());
        FTcp.SetReadTimeout(5000);
        FTcp.Connect();
    }
    void TearDown() override {
        FTcp.Disconnect();
        FServer->Stop();
    }
    void Reply(std::string bytes) {
        std::lock_guard lock(FLock);
        FReplies.push_back(std::move(bytes));
    }
    std::vector<std::string> Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }
    std::string LastReceived() {
        auto r = Received();
        return r.empty() ? std::string() : r.back();
    }

    TTcpClient FTcp;
    // FTcp is declared before FCli, so it is built before FCli is given it.
    TRFClient FCli{"u1", FTcp};

private:
    void Serve(TTcpConnection& c) {
        for (;;) {
            std::string line = c.ReadLn();
            std::string got = line;
            if (line.rfind("Put ", 0) == 0) {
                // The payload size is the field after the last comma of the Put line. Reading
                // exactly that many bytes leaves the next ReadLn at the start of the next command.
                auto count = std::stoul(line.substr(line.rfind(',') + 1));
                auto payload = c.ReadBytes(count);
                got += "|" + std::string(payload.begin(), payload.end());
            }
            std::string reply;
            {
                // FLock guards both lists, because the test also fills and reads them.
                std::lock_guard lock(FLock);
                FReceived.push_back(got);
                // With no reply queued, the command is still recorded and the loop goes back to
                // reading without answering.
                if (FReplies.empty()) continue;
                reply = FReplies.front();
                FReplies.erase(FReplies.begin());
            }
            if (reply.empty()) return;
            c.Write(reply);
        }
    }

    std::unique_ptr<TTcpServer> FServer;
    std::mutex FLock;
    std::vector<std::string> FReplies;
    std::vector<std::string> FReceived;
};

using RFClient = ScriptedServer;

const std::string Hash = "0123456789abcdef0123456789abcdef";

TEST_F(RFClient, CreateFileSendsSizeAndBlockSizeAndReadsTheMap) {
    // Map of three blocks, only block 0 present: the Base64 of 01 00 00 00.
    Reply("0 5,131072,00000003AQAAAA==\r\n");
    int32_t handle = 0, blockSize = 0;
    TBitsEx map;
    EXPECT_EQ(FCli.CreateFile("a.dwg", 300000, Hash, handle, blockSize, map), 0);
    // The client proposes a block size of 131072 and puts the name last. 300000 bytes in
    // 131072-byte blocks make the map's three blocks.
    EXPECT_EQ(LastReceived(), "Create u1,300000," + Hash + ",131072,a.dwg");
    EXPECT_EQ(handle, 5);
    EXPECT_EQ(blockSize, 131072);
    ASSERT_EQ(map.Size(), 3);
    EXPECT_TRUE(map.GetBit(0));
    EXPECT_FALSE(map.GetBit(1));
    EXPECT_FALSE(map.GetBit(2));

    // Digits only: the server holds every block already.
    Reply("0 6,65536,00000003\n");
    EXPECT_EQ(FCli.CreateFile("b.dwg", 300000, Hash, handle, blockSize, map), 0);
    EXPECT_EQ(handle, 6);
    EXPECT_EQ(blockSize, 65536);
    ASSERT_EQ(map.Size(), 3);
    EXPECT_EQ(map.OpenBit(), 3);

    // A failure resets every out-value.
    Reply("-1\r\n");
    EXPECT_EQ(FCli.CreateFile("c.dwg", 300000, Hash, handle, blockSize, map), -1);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(blockSize, 0);
    EXPECT_EQ(map.Size(), 0);

    // Fields that are not numbers.
    Reply("0 x,y,00000000\r\n");
    EXPECT_EQ(FCli.CreateFile("d.dwg", 1, Hash, handle, blockSize, map), 0);
    // A handle that is not a number reads as -1, and a block size as 0.
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(blockSize, 0);
}

TEST_F(RFClient, OpenFileAnswers) {
    struct Case {
        const char* reply;
        int32_t code, handle;
        int64_t size;
        const char* hash;
    };
    // Outputs start at 99 and "old", so each case shows they are written. After any failure they
    // are zero or empty, even when text follows the code, and the code is -1 when the first token
    // is no code. The hash is the trimmed text after the second comma, commas included, and a size
    // that is not a number reads as 0.
    const Case cases[] = {
        {"0 7,5000000000, abc \r\n", 0, 7, 5000000000LL, "abc"},
        {"-2\r\n", -2, 0, 0, ""},
        {"-101\r\n", -101, 0, 0, ""},
        {"-103 转换失败\r\n", -103, 0, 0, ""},
        {"0 7\r\n", 0, 7, 0, ""},
        {"0 7,big,h,with,commas\r\n", 0, 7, 0, "h,with,commas"},
        {"garbage\r\n", -1, 0, 0, ""},
        {"\r\n", -1, 0, 0, ""},
    };
    for (const auto& c : cases) {
        Reply(c.reply);
        int32_t handle = 99;
        int64_t size = 99;
        std::string hash = "old";
        EXPECT_EQ(FCli.OpenFile("Finished\\x_T3.dwg", handle, size, hash), c.code) << c.reply;
        EXPECT_EQ(handle, c.handle) << c.reply;
        EXPECT_EQ(size, c.size) << c.reply;
        EXPECT_EQ(hash, c.hash) << c.reply;
    }
    EXPECT_EQ(LastReceived(), "Open u1,Finished\\x_T3.dwg");
}

TEST_F(RFClient, NamesTravelUnchanged) {
    const std::string names[] = {"my file.dwg", "a,b,c.dwg", "图纸 一,二.dwg", "Finished\\中文_T3.dwg"};
    for (const auto& n : names) {
        // Two replies per name, used in order: the first answers Open and the second answers
        // Create.
        Reply("-2\r\n");
        Reply("0 1,131072,00000000\r\n");
        int32_t h, bs;
        int64_t size;
        std::string hash;
        TBitsEx map;
        FCli.OpenFile(n, h, size, hash);
        // The name is the last field of each command, so spaces, commas and Chinese text in it
        // pass unchanged.
        EXPECT_EQ(LastReceived(), "Open u1," + n);
        FCli.CreateFile(n, 10, Hash, h, bs, map);
        EXPECT_EQ(LastReceived(), "Create u1,10," + Hash + ",131072," + n);
    }
}

TEST_F(RFClient, LineBreakInANameIsRefusedWithoutSending) {
    int32_t h = 5, bs = 5;
    int64_t size = 5;
    std::string hash = "x";
    TBitsEx map;
    // -36 comes back with no reply queued. Sending this name would have put a second line, a
    // Delete command, on the wire.
    EXPECT_EQ(FCli.OpenFile("a.dwg\r\nDelete u1,b.dwg", h, size, hash), -36);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FCli.CreateFile("a\n.dwg", 10, Hash, h, bs, map), -36);
    Reply("0 1\r\n");
    bool finished;
    EXPECT_EQ(FCli.CloseFile(3, finished), 0);
    EXPECT_EQ(Received(), std::vector<std::string>{"Close u1,3"}) << "nothing else reached the server";
}

TEST_F(RFClient, CloseFileFinishedFlag) {
    struct Case {
        const char* reply;
        int32_t code;
        bool finished;
    };
    const Case cases[] = {
        {"0 0\r\n", 0, false}, {"0 1\r\n", 0, true}, {"0  1 \r\n", 0, true},
        {"-2 1\r\n", -2, false}, {"0\r\n", 0, false}, {"0 11\r\n", 0, false},
    };
    for (const auto& c : cases) {
        Reply(c.reply);
        // finished starts opposite to the expected value, which shows it is always written. It is
        // true only for a 0 code whose next field, trimmed, is exactly 1.
        bool finished = !c.finished;
        EXPECT_EQ(FCli.CloseFile(5, finished), c.code) << c.reply;
        EXPECT_EQ(finished, c.finished) << c.reply;
    }
    EXPECT_EQ(LastReceived(), "Close u1,5");
}

TEST_F(RFClient, PutBlockSendsPayloadWithCommand) {
    Reply("0 5\r\n");
    std::vector<uint8_t> data = {'h', 'e', 0, '\n', 'o'};
    EXPECT_EQ(FCli.PutBlock(5, 2, data), 0);
    // The recorded text is the 12-character command, the server's "|" and the 5 payload bytes, 18
    // in all. The length is given because the payload contains a NUL.
    EXPECT_EQ(LastReceived(), std::string("Put u1,5,2,5|he\0\no", 18));

    // An empty block: a count of 0 and no payload; the connection stays in step.
    Reply("-36\r\n");
    EXPECT_EQ(FCli.PutBlock(5, 0, {}), -36);
    EXPECT_EQ(LastReceived(), "Put u1,5,0,0|");
    Reply("0 1\r\n");
    bool finished;
    EXPECT_EQ(FCli.CloseFile(5, finished), 0);
    EXPECT_TRUE(finished);
}

TEST_F(RFClient, GetDataReadsExactlyTheAnnouncedBytes) {
    TMemoryStream stream;
    stream.WriteBuffer("old content", 11);

    // The reply line and its three payload bytes arrive in one write. The stream's old content is
    // replaced, not appended to.
    Reply(std::string("0 3\r\n\x01\x02\x03", 8));
    EXPECT_EQ(FCli.GetDataStream(5, 262144, 131072, stream), 0);
    EXPECT_EQ(LastReceived(), "Get u1,5,262144,131072");
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3})) << "shorter than asked: the last block";

    Reply("0 0\r\n");
    EXPECT_EQ(FCli.GetDataStream(5, 0, 10, stream), 0);
    EXPECT_EQ(stream.Size(), 0);

    stream.WriteBuffer("keep", 4);
    Reply("-2\r\n");
    EXPECT_EQ(FCli.GetDataStream(9, 0, 10, stream), -2);
    EXPECT_EQ(stream.Size(), 4) << "untouched on failure";

    std::vector<uint8_t> data = {9, 9, 9, 9, 9};
    // The payload and the next reply arrive together, so GetData must read exactly two bytes and
    // leave "0 1" for CloseFile.
    Reply("0 2\r\nab0 1\r\n");
    EXPECT_EQ(FCli.GetData(5, 0, 2, data), 0);
    EXPECT_EQ(data, (std::vector<uint8_t>{'a', 'b'}));
    bool finished;
    EXPECT_EQ(FCli.CloseFile(5, finished), 0) << "the reply after the payload is read as the next one";
    EXPECT_TRUE(finished);
}

TEST_F(RFClient, GetStateParsesSizeHashAndMap) {
    // Spaces around the hash are trimmed. Only block 0 is present, so the first open bit is 1.
    Reply("0 300000, " + Hash + " ,00000003AQAAAA==\r\n");
    int64_t size;
    std::string hash;
    TBitsEx map;
    EXPECT_EQ(FCli.GetState(5, size, hash, map), 0);
    EXPECT_EQ(LastReceived(), "State u1,5");
    EXPECT_EQ(size, 300000);
    EXPECT_EQ(hash, Hash);
    EXPECT_EQ(map.Size(), 3);
    EXPECT_EQ(map.OpenBit(), 1);

    Reply("-36\r\n");
    EXPECT_EQ(FCli.GetState(0, size, hash, map), -36);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(hash, "");
    EXPECT_EQ(map.Size(), 0);
}

TEST_F(RFClient, NoReplyWithinTheTimeOutIsMinusOne) {
    FTcp.SetReadTimeout(100);
    bool finished = true;
    // With a read timeout of 100, the call returns -1, clears finished and leaves the client
    // disconnected.
    EXPECT_EQ(FCli.CloseFile(5, finished), -1); // the server has no scripted answer
    EXPECT_FALSE(finished);
    EXPECT_FALSE(FTcp.Connected());
    EXPECT_THROW(FCli.CloseFile(5, finished), ETcpNotConnected) << "errors of the connection are raised";
}

TEST_F(RFClient, MissingPayloadRaises) {
    // The reply announces 10 bytes but sends only 3, so reading the payload times out and data
    // stays empty.
    Reply(std::string("0 10\r\nabc", 9));
    std::vector<uint8_t> data;
    FTcp.SetReadTimeout(2000); // long enough for the reply line on a loaded machine; the payload never completes
    EXPECT_THROW(FCli.GetData(5, 0, 10, data), ETcpTimeout);
    EXPECT_TRUE(data.empty());
}

TEST_F(RFClient, PeerClosingRaises) {
    // An empty scripted reply makes the server close the connection, and the client raises that as
    // ETcpClosed.
    Reply("");
    bool finished;
    EXPECT_THROW(FCli.CloseFile(5, finished), ETcpClosed);
}

} // namespace
