/*
 * Prints the MD5 text of the one named file, returning 2 on a wrong argument count and 1 when
 * hashing fails.
 */
#include "platform/streams.h"
#include "tools/tool_commands.h"
#include "transfer/md5.h"

#include <cstdio>
#include <exception>

int CmdMd5(const TToolArgs& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: vexdraw-tool md5 FILE\n");
        return 2;
    }
    const std::string hash = FileMD5(args[0]);
    // An empty hash means failure; if the probe opens without throwing, the generic reason is
    // kept.
    if (hash.empty()) {
        // FileMD5 only says that it failed; opening the file again tells why.
        std::string reason = "cannot read the file";
        try {
            TFileStream probe(args[0], fmOpenRead | fmShareDenyWrite);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        std::fprintf(stderr, "vexdraw-tool md5: %s\n", reason.c_str());
        return 1;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
}
