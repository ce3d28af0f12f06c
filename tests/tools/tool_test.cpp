/*
 * Checks the tool's jobs command. A job list saved by TFileAttribs prints as that list's XML text,
 * and a damaged or missing file prints the load error and exits with 1.
 */
#include "Client/Source/file_attrib.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace {

struct TRun {
    int Code;
    std::string Out;
};

// Runs vexdraw-tool with arguments (quoted by the caller), capturing stdout.
TRun RunTool(const std::string& args) {
    // Standard error is discarded, so the error texts checked below must arrive on standard
    // output.
    const std::string cmd = std::string(VEXDRAW_TOOL) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {WEXITSTATUS(status), out};
}

using ToolJobs = TempDirTest;

TEST_F(ToolJobs, PrintsTheJobListAsXmlOrTheLoadError) {
    TFileAttribs jobs;
    TFileAttrib* j = jobs.AddNewJob();
    j->SetFilename("/图纸/a.dwg");
    j->SetSize(5);
    // The expected XML comes from the object that wrote the file, so the tool must load the file
    // back without change.
    jobs.SaveToFile(Path("ActiveFiles.db"));
    const TRun ok = RunTool("jobs '" + Path("ActiveFiles.db") + "'");
    EXPECT_EQ(ok.Code, 0);
    EXPECT_EQ(ok.Out, jobs.GetXMLText());

    WriteAll(Path("bad.db"), "garbage");
    const TRun bad = RunTool("jobs '" + Path("bad.db") + "'");
    EXPECT_EQ(bad.Code, 1);
    EXPECT_EQ(bad.Out, "Stream read error\n");

    const TRun missing = RunTool("jobs '" + Path("none.db") + "'");
    EXPECT_EQ(missing.Code, 1);
    EXPECT_EQ(missing.Out, "Cannot open file \"" + Path("none.db") + "\". No such file or directory\n");
}

} // namespace
