// The conversion server taking a whole session from one client: the input is
// sent as it is (command lines and payloads) on a loopback connection that
// then closes. The server must answer without crashing, end the connection,
// and leave every partial file in its store readable.
#include "foundation/logging/log_utils.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/loopback.h"
#include "peers/convd/convd_server.h"
#include "transfer/trans_file.h"

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A finished drawing and a partial one, so that "Open", "Get" and a resumed
// "Create" find something: u1\a.dwg (final) and u1\b.dwg (blocks 0 and 2 of 4).
void Populate(const std::string& root) {
    fs::create_directories(root + "/u1");
    TFuzzScratch::WriteFile(root + "/u1/a.dwg", "AC1018 a finished drawing of some bytes");
    auto b = TTransFile::Create(root + "/u1/b.dwg", false, 40, "0123456789abcdef0123456789abcdef", 16);
    TMemoryStream block;
    block.WriteBuffer("AC1018 block one", 16);
    b->WriteBlock(0, block);
    block.SetSize(8);
    b->WriteBlock(2, block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetLogServer(nullptr), true);
    (void)quiet;
    const TFuzzScratch& scratch = TFuzzScratch::Get();
    scratch.Reset();
    const std::string root = scratch.Path("root");
    Populate(root);

    TConvdOptions options;
    options.Port = 0;
    options.Root = root;
    options.IdleSeconds = 5;
    TConvdServer server(options);
    const int fd = loopback::Connect(server.Port());
    FUZZ_CHECK(fd >= 0);
    std::thread reader([fd] { loopback::Drain(fd); });
    loopback::SendAll(fd, std::string_view(reinterpret_cast<const char*>(data), size));
    shutdown(fd, SHUT_WR);
    reader.join(); // the server ended the connection
    close(fd);
    server.Stop();

    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string path = e.path().string();
        if (!e.is_regular_file() || !path.ends_with(PartialFileExt)) continue;
        auto f = TTransFile::Create(path.substr(0, path.size() - 6), false);
        // A finished upload whose own name ends in the suffix is no partial file.
        FUZZ_CHECK(f->IsOpen() || TTransFile::Create(path, false)->IsFinalFile());
    }
    return 0;
}
