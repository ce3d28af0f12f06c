// Helpers shared by the fuzz targets: a failed invariant aborts (which both
// libFuzzer and the replay driver report as a finding), a scratch folder for
// targets that work on real files, and a reader that splits an input into
// the few choices a target makes and the bytes it feeds on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// One folder per process under $TMPDIR (or /tmp), emptied by Reset and
// removed at exit.
class TFuzzScratch {
public:
    static TFuzzScratch& Get() {
        static TFuzzScratch scratch;
        return scratch;
    }
    const std::string& Dir() const { return FDir; }
    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    // Removes everything inside the folder.
    void Reset() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(FDir, ec)) std::filesystem::remove_all(e.path(), ec);
    }
    static void WriteFile(const std::string& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    TFuzzScratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexdraw-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        FDir = tmpl;
    }
    ~TFuzzScratch() {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    std::string FDir;
};

// Takes small choices from the front of an input; the rest is the payload.
class TFuzzInput {
public:
    TFuzzInput(const uint8_t* data, size_t size) : FData(reinterpret_cast<const char*>(data), size) {}
    // The next byte, 0 once the input is used up.
    uint8_t Byte() {
        if (FData.empty()) return 0;
        const uint8_t b = static_cast<uint8_t>(FData.front());
        FData.remove_prefix(1);
        return b;
    }
    // Bytes up to the next NUL (which is dropped), or all that is left.
    std::string Text() {
        const size_t end = FData.find('\0');
        std::string out(FData.substr(0, end));
        FData.remove_prefix(end == std::string_view::npos ? FData.size() : end + 1);
        return out;
    }
    std::string Rest() {
        std::string out(FData);
        FData = {};
        return out;
    }
    bool Empty() const { return FData.empty(); }

private:
    std::string_view FData;
};
