// A partial file must survive whatever its writer died of and whatever
// happened to its trailer: the next object either resumes from a consistent
// record or starts over, and the finished file always matches its MD5 text.
#include "platform/system.h"
#include "test_data.h"
#include "transfer/md5.h"
#include "transfer/trans_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kBlock = 4096;

class Content {
public:
    Content(int64_t size, uint32_t seed) : FData(PatternBytes(static_cast<size_t>(size), seed)) {
        TMemoryStream m;
        m.WriteBuffer(FData.data(), size);
        FHash = StreamMD5(m);
    }
    int64_t Size() const { return static_cast<int64_t>(FData.size()); }
    const std::string& Hash() const { return FHash; }
    const std::vector<uint8_t>& Data() const { return FData; }

    std::shared_ptr<TTransFile> Open(const std::string& name) const {
        return TTransFile::Create(name, true, Size(), FHash, kBlock);
    }
    // Cut by the file's own block size, as the download engine does: an
    // existing partial file's block size wins over the one asked for.
    void Write(ITransFile& f, int32_t blockNo) const {
        TMemoryStream m;
        const size_t blockSize = size_t(f.GetBlockSize());
        const size_t from = size_t(blockNo) * blockSize;
        m.WriteBuffer(FData.data() + from, static_cast<int64_t>(std::min(blockSize, FData.size() - from)));
        f.WriteBlock(blockNo, m);
    }
    // What a download does on its next attempts: send the missing blocks and
    // complete; a failed check empties the map and the next round refills it.
    void Finish(ITransFile& f) const {
        for (int round = 0; round < 3 && !f.IsFinalFile(); ++round) {
            for (int32_t b = 0; b < f.GetBlockInfo().Size(); ++b)
                if (!f.GetBlockInfo().GetBit(b)) Write(f, b);
            if (!f.IsFinalFile()) f.Close();
        }
    }

private:
    std::vector<uint8_t> FData;
    std::string FHash;
};

class KilledWriter : public TempDirTest, public ::testing::WithParamInterface<TRelease> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetRelease(GetParam());
    }
    void TearDown() override {
        SetRelease(TRelease::R13);
        TempDirTest::TearDown();
    }
};

// The child writes the blocks in a random order, now and then releasing its
// object and taking a new one, and reports each block once WriteBlock returned.
[[noreturn]] void WriteAsChild(const Content& content, const std::string& name, const std::vector<int32_t>& order,
                               uint32_t seed, int ackFd) {
    try {
        std::mt19937 rng(seed);
        std::shared_ptr<TTransFile> f;
        for (int32_t b : order) {
            if (!f || rng() % 8 == 0) {
                f.reset();
                f = content.Open(name);
            }
            content.Write(*f, b);
            if (write(ackFd, &b, sizeof b) != sizeof b) _exit(4);
        }
        f.reset();
        _exit(0);
    } catch (...) {
        _exit(3);
    }
}

TEST_P(KilledWriter, NextObjectResumesAndFinishes) {
    const Content content(40 * kBlock - 1000, 11);
    const int32_t blocks = 40;
    for (uint32_t round = 0; round < 60; ++round) {
        const std::string name = Path("k" + std::to_string(round) + ".dwg");
        std::mt19937 rng(round * 7919 + static_cast<uint32_t>(GetParam()));
        std::vector<int32_t> order(blocks);
        for (int32_t i = 0; i < blocks; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            WriteAsChild(content, name, order, rng(), fds[1]);
        }
        close(fds[1]);
        // Wait for a random number of finished blocks, then kill at a random
        // moment after that: inside a block, a record, a completion or idle.
        const uint32_t waitFor = rng() % (blocks + 1);
        std::vector<int32_t> acked;
        int32_t b;
        while (acked.size() < waitFor && read(fds[0], &b, sizeof b) == sizeof b) acked.push_back(b);
        usleep(rng() % 3000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << round;

        auto f = content.Open(name);
        if (!f->IsFinalFile()) {
            for (int32_t done : acked) EXPECT_TRUE(f->GetBlockInfo().GetBit(done)) << "round " << round << " block " << done;
        }
        content.Finish(*f);
        f.reset();
        EXPECT_EQ(ReadFile(name), content.Data()) << round;
        EXPECT_FALSE(fs::exists(name + ".ppart")) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, KilledWriter, ::testing::Values(TRelease::R13, TRelease::R11),
                         [](const auto& info) { return info.param == TRelease::R13 ? "R13" : "R11"; });

class DamagedTrailer : public TempDirTest {};

TEST_F(DamagedTrailer, EveryByteEveryCutEveryOffset) {
    const Content content(10000, 5); // three blocks
    const std::string name = Path("d.dwg");
    const std::string partial = name + ".ppart";
    {
        auto f = content.Open(name);
        content.Write(*f, 0);
        content.Write(*f, 1);
    }
    const std::vector<uint8_t> pristine = ReadFile(partial);
    const size_t len = pristine.size();
    const size_t mapBegin = len - 8 - 4; // the map's single word sits right before the offset

    struct Damage {
        std::string what;
        std::vector<uint8_t> bytes;
        bool mapTouched;
    };
    std::vector<Damage> damages;
    for (size_t p = size_t(content.Size()); p < len; ++p) {
        for (int m = 0; m < 4; ++m) {
            auto bytes = pristine;
            const uint8_t v = bytes[p];
            bytes[p] = m == 0 ? v ^ 0x01 : m == 1 ? v ^ 0x80 : m == 2 ? 0x00 : 0xFF;
            if (bytes[p] == v) continue;
            damages.push_back({"byte " + std::to_string(p) + " mode " + std::to_string(m), bytes,
                               p >= mapBegin && p < len - 8});
        }
    }
    std::vector<size_t> cuts = {0, 1, 7, 8, size_t(content.Size()) / 2};
    for (size_t l = size_t(content.Size()) - 1; l < len; ++l) cuts.push_back(l);
    for (size_t l : cuts)
        damages.push_back({"cut at " + std::to_string(l), {pristine.begin(), pristine.begin() + long(l)}, false});
    const int64_t offsets[] = {0, 1, content.Size() - 1, content.Size() + 1, int64_t(len) - 8, int64_t(len) - 7,
                               int64_t(len), INT64_MAX, -1, INT64_MIN};
    for (int64_t o : offsets) {
        auto bytes = pristine;
        for (int i = 0; i < 8; ++i) bytes[len - 8 + i] = uint8_t(uint64_t(o) >> (8 * i));
        damages.push_back({"offset " + std::to_string(o), bytes, false});
    }
    auto longer = pristine;
    longer.insert(longer.end() - 8, {'j', 'u', 'n', 'k'});
    damages.push_back({"junk before the offset", longer, false});

    for (const auto& d : damages) {
        fs::remove(name);
        WriteFile(partial, d.bytes);
        std::shared_ptr<TTransFile> f;
        ASSERT_NO_THROW(f = content.Open(name)) << d.what;
        ASSERT_TRUE(f->IsOpen()) << d.what;
        std::set<int32_t> present;
        for (int32_t b = 0; b < f->GetBlockInfo().Size(); ++b)
            if (f->GetBlockInfo().GetBit(b)) present.insert(b);
        if (!d.mapTouched) {
            EXPECT_TRUE(present == std::set<int32_t>({0, 1}) || present.empty()) << d.what;
        }
        ASSERT_NO_THROW(content.Finish(*f)) << d.what;
        f.reset();
        EXPECT_EQ(ReadFile(name), content.Data()) << d.what;
        EXPECT_FALSE(fs::exists(partial)) << d.what;
    }
}

} // namespace
