/*
 * Loads the job list file given as the single argument and writes it out as XML text; a failing
 * load prints its message and returns 1.
 */
#include "Client/Source/file_attrib.h"
#include "tools/tool_commands.h"

#include <cstdio>

int CmdJobs(const TToolArgs& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: vexdraw-tool jobs FILE\n");
        return 2;
    }
    TFileAttribs jobs;
    try {
        jobs.LoadFromFile(args[0]);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    const std::string xml = jobs.GetXMLText();
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}
