/*
 * Checks the tool's md5 command. A readable file gives its hex digest on standard output and exit
 * 0. A missing file, a folder or a file held open for writing gives exit 1, nothing on standard
 * output and an error on standard error.
 */
#include "platform/streams.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace {

using ToolMd5 = TempDirTest;

TEST_F(ToolMd5, PrintsTheMd5TextOrFailsQuietlyOnStandardOutput) {
    WriteAll(Path("a.dwg"), "abc");
    WriteAll(Path("held.dwg"), "x");
    // writer stays open for the whole loop, so held.dwg is open for writing while the tool runs.
    TFileStream writer(Path("held.dwg"), fmOpenReadWrite | fmShareDenyNone);

    struct Case {
        std::string file;
        int code;
        std::string out;
    } cases[] = {
        {Path("a.dwg"), 0, "900150983cd24fb0d6963f7d28e17f72\n"},
        {Path("missing.dwg"), 1, ""},
        {Path("held.dwg"), 1, ""}, // another program is writing it
        {FDir, 1, ""},
    };
    for (const auto& c : cases) {
        const std::string cmd = std::string(VEXDRAW_TOOL) + " md5 '" + c.file + "' 2>'" + Path("err") + "'";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.file;
        EXPECT_EQ(out, c.out) << c.file;
        EXPECT_EQ(ReadAll(Path("err")).empty(), c.code == 0) << c.file;
    }
}

} // namespace
