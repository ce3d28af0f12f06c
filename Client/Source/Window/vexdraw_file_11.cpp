// VexdrawFile, release 1.0.0.11: the client without the hint panel.
#include "Client/Source/Window/program_entry.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    SetRelease(TRelease::R11);
    const int code = RunVexdrawFile(argc, argv, TReleaseParts{});
    // Transfer workers are never waited for at the end; they must not run
    // into the process's static destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
