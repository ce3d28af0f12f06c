// vexdraw-tool: maintenance commands for the client's files.
#include "tools/tool_commands.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// One row per command; keep them in the order the help lists them.
const TToolCommand kCommands[] = {
    {"jobs", "FILE", "print the job list FILE (ActiveFiles.db) as XML text", CmdJobs},
    {"encrypt", "KEY SOURCE TARGET", "write SOURCE as the encrypted file TARGET (KEY - reads it from stdin)", CmdEncrypt},
    {"decrypt", "KEY SOURCE TARGET", "restore TARGET from the encrypted file SOURCE", CmdDecrypt},
    {"enstr", "[--key KEY] [--compress]", "print standard input as envelope code text", CmdEnStr},
    {"destr", "[--key KEY]", "print the bytes of the code text on standard input", CmdDeStr},
    {"md5", "FILE", "print the MD5 text of FILE", CmdMd5},
};

// Prints one line per command, with name and arguments padded to 34 columns and then the summary.
// It returns 0 when printing to stdout, because help was asked for, and 2 otherwise, so callers
// can return its result as the exit code.
int Usage(FILE* out) {
    std::fprintf(out, "usage: vexdraw-tool COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : kCommands) {
        const std::string head = std::string(c.Name) + " " + c.Usage;
        std::fprintf(out, "  %-34s %s\n", head.c_str(), c.Summary);
    }
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    // A missing command word is an error: the usage goes to stderr and the exit code is 2.
    if (argc < 2) return Usage(stderr);
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))
        return Usage(stdout);
    for (const auto& c : kCommands) {
        if (std::strcmp(argv[1], c.Name) != 0) continue;
        try {
            // The arguments after the command word become the command's own; an exception escaping
            // the command prints its message and exits with 1.
            return c.Run(TToolArgs(argv + 2, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    // A command word that matched no row falls through the loop and exits with 2.
    std::fprintf(stderr, "vexdraw-tool: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
