#include "platform/file_version.h"
#include "platform/program_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ProgramFile, IsTheExecutableUnlessSet) {
    const std::string exe = fs::read_symlink("/proc/self/exe");
    // By default the program file is the target of /proc/self/exe, and its folder ends with a
    // slash.
    EXPECT_EQ(ProgramFileName(), exe);
    EXPECT_EQ(ProgramDir(), fs::path(exe).parent_path().string() + "/");
    SetProgramFileName("/opt/prog/VexdrawFile");
    EXPECT_EQ(ProgramFileName(), "/opt/prog/VexdrawFile");
    EXPECT_EQ(ProgramDir(), "/opt/prog/");
    // Setting an empty name restores the default.
    SetProgramFileName("");
    EXPECT_EQ(ProgramFileName(), exe);
}

TEST(ProgramFile, FindsLoadedModulesByName) {
    // A partial name such as "libc" finds the full library path; unknown and empty names give an
    // empty string.
    const std::string libc = LoadedModuleFileName("libc");
    EXPECT_NE(libc.find("libc.so"), std::string::npos) << libc;
    EXPECT_EQ(LoadedModuleFileName("no-such-module"), "");
    EXPECT_EQ(LoadedModuleFileName(""), "");
}

// The marker text built at run time, so that this test program carries none.
std::string Marker(const std::string& version) {
    // Writing the '@' through a volatile read keeps the compiler from folding the whole marker
    // into a literal.
    volatile char at = '@';
    std::string m = "?(#)VexdrawFileVersion ";
    m[0] = at;
    return m + version;
}

class FileVersion : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-version-XXXXXX";
        FDir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(FDir); }
    std::string Write(const std::string& content) {
        // Each call writes a new file, f0, f1 and so on, in the fixture's folder.
        const std::string f = FDir + "/f" + std::to_string(FCount++);
        std::ofstream(f, std::ios::binary) << content;
        return f;
    }
    static std::string Str(const TFileVersion& v) {
        return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
               std::to_string(v.Build);
    }
    std::string FDir;
    int FCount = 0;
};

// Markers with three parts, five parts or a part above 65535 (70000) count as none. A malformed
// marker followed by a valid one yields the valid one. A marker starting at byte 65526 crosses the
// 65536 boundary and is still found, as is one after 200000 '@' bytes.
TEST_F(FileVersion, ReadsTheEmbeddedMarker) {
    const std::string marker = Marker("1.0.0.13");
    const struct {
        std::string content;
        const char* version;
    } cases[] = {
        {"", "0.0.0.0"},
        {"no version here", "0.0.0.0"},
        {std::string("\x7f" "ELF\0\0", 6) + marker + std::string("\0tail", 5), "1.0.0.13"},
        {marker, "1.0.0.13"},
        {Marker("1.2.3"), "0.0.0.0"},
        {Marker("1.2.3.70000"), "0.0.0.0"},
        {Marker("1.2.3.4.5"), "0.0.0.0"},
        {Marker("x") + " " + Marker("2.5.0.1"), "2.5.0.1"},
        {std::string(65536 - 10, 'a') + Marker("65535.0.1.2") + "!", "65535.0.1.2"},
        {std::string(200000, '@') + Marker("3.0.0.0"), "3.0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(ReadFileVersion(Write(c.content))), c.version) << c.content.substr(0, 60);
    EXPECT_EQ(Str(ReadFileVersion(FDir + "/missing")), "0.0.0.0");
}

TEST_F(FileVersion, TheLibraryItselfCarriesNoMarker) {
    // The search text lives in the platform library, linked into this program;
    // it must not match itself.
    EXPECT_EQ(Str(ReadFileVersion(fs::read_symlink("/proc/self/exe"))), "0.0.0.0");
}

} // namespace
