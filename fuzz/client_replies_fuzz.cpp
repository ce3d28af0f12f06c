// The protocol client reading whatever a server replies: a few commands in a
// row, or a whole download by the download engine, against replies taken
// from the input, sent by a peer on loopback that then closes. Every command
// ends with a code or a connection error, failed commands leave their
// out-values reset, and a download never leaves a final file whose content
// differs from the MD5 text the server announced.
#include "fuzz/fuzz_support.h"
#include "tests/support/loopback.h"
#include "foundation/logging/log_utils.h"
#include "transfer/md5.h"
#include "transfer/net/fields.h"
#include "transfer/workers/tcp_file_transfer.h"

#include <filesystem>
#include <thread>
#include "platform/errors.h"
#include "transfer/client/rf_client.h"
#include "transfer/net/tcp_client.h"

namespace {

// Commands go out at once: the peer never replies after them, so nothing
// would carry the acknowledgement a small write otherwise waits for.
class TNoDelayClient : public TTcpClient {
public:
    using TTcpClient::TTcpClient;
    void NoDelay() { Socket().set_option(asio::ip::tcp::no_delay(true)); }
};

void RunCommand(TRFClient& cli, int op) {
    switch (op % 6) {
    case 0: {
        int32_t handle = -7, blockSize = -7;
        TBitsEx map;
        map.SetSize(3);
        if (cli.CreateFile("a.dwg", 1000, "0123456789abcdef0123456789abcdef", handle, blockSize, map) != 0)
            FUZZ_CHECK(handle == 0 && blockSize == 0 && map.Size() == 0);
        break;
    }
    case 1: {
        int32_t handle = -7;
        int64_t size = -7;
        std::string hash = "x";
        if (cli.OpenFile("Finished\\a_T3.dwg", handle, size, hash) != 0)
            FUZZ_CHECK(handle == 0 && size == 0 && hash.empty());
        break;
    }
    case 2: {
        bool finished = true;
        if (cli.CloseFile(1, finished) != 0) FUZZ_CHECK(!finished);
        break;
    }
    case 3: cli.PutBlock(1, 0, std::vector<uint8_t>(16, 'x')); break;
    case 4: {
        std::vector<uint8_t> data = {1, 2, 3};
        TMemoryStream m;
        m.WriteBuffer("abc", 3);
        if (cli.GetDataStream(1, 0, 16, m) != 0) FUZZ_CHECK(m.Size() == 3);
        else FUZZ_CHECK(m.Position() == m.Size());
        break;
    }
    default: {
        int64_t size = -7;
        std::string hash = "x";
        TBitsEx map;
        map.SetSize(3);
        if (cli.GetState(1, size, hash, map) != 0) FUZZ_CHECK(size == 0 && hash.empty() && map.Size() == 0);
        break;
    }
    }
}

// The download engine against the replies: one attempt, into a scratch folder.
void RunDownload(uint16_t port, int listener, const std::string& replies) {
    const TFuzzScratch& scratch = TFuzzScratch::Get();
    scratch.Reset();
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        loopback::SendAll(fd, replies);
        shutdown(fd, SHUT_WR);
        loopback::Drain(fd);
        close(fd);
    });
    const std::string target = scratch.Path("a_T3.dwg");
    TTcpGetFile engine("127.0.0.1", port);
    engine.SetTimeout(5000);
    engine.SetRetryLimit(1, 0);
    engine.ReceiveFile("", "u1", "Finished\\a_T3.dwg", target);
    peer.join();
    if (!std::filesystem::exists(target)) return;
    // The final file passed the check against the hash of the "Open" reply.
    std::string open = replies.substr(0, replies.find('\n'));
    FUZZ_CHECK(open.rfind("0 ", 0) == 0);
    open.erase(0, 2);
    TakeField(open);
    TakeField(open);
    FUZZ_CHECK(SameText(FileMD5(target), TrimBlanks(open)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint16_t port = 0;
    static const int listener = loopback::Listen(port);
    FUZZ_CHECK(listener >= 0);
    TFuzzInput in(data, size);
    static const bool quiet = (SetLogServer(nullptr), true);
    (void)quiet;
    const uint8_t ops[3] = {in.Byte(), in.Byte(), in.Byte()};
    const std::string replies = in.Rest();
    if (ops[0] == 0xFF) {
        RunDownload(port, listener, replies);
        return 0;
    }

    TNoDelayClient tcp("127.0.0.1", port);
    tcp.SetReadTimeout(5000);
    tcp.Connect();
    tcp.NoDelay();
    const int peer = accept(listener, nullptr, nullptr);
    FUZZ_CHECK(peer >= 0);
    loopback::SendAll(peer, replies);
    shutdown(peer, SHUT_WR);
    TRFClient cli("u1", tcp);
    for (uint8_t op : ops) {
        try {
            RunCommand(cli, op);
        } catch (const Exception&) {
            // The connection broke or the reply was cut: the caller's error.
        }
    }
    tcp.Disconnect();
    close(peer);
    return 0;
}
