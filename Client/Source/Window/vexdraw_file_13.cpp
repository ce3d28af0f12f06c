// VexdrawFile, release 1.0.0.13: the client with its hint panel.
#include "Client/Source/Window/hint_form.h"
#include "Client/Source/Window/program_entry.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    SetRelease(TRelease::R13);
    const int code = RunVexdrawFile(argc, argv, TReleaseParts{CreateHintForm, PrepareHintBrowser});
    // Transfer workers are never waited for at the end; they must not run
    // into the process's static destructors.
    std::fflush(nullptr);
    std::_Exit(code);
}
