// The commands of vexdraw-tool. Each takes its own arguments (without the
// command word), prints its result on standard output, its errors on standard
// error, and returns the exit code.
#pragma once

#include <string>
#include <vector>

using TToolArgs = std::vector<std::string>;

struct TToolCommand {
    const char* Name;
    const char* Usage; // arguments, for the help text
    const char* Summary;
    int (*Run)(const TToolArgs& args);
};

int CmdJobs(const TToolArgs& args);
int CmdEncrypt(const TToolArgs& args);
int CmdDecrypt(const TToolArgs& args);
int CmdEnStr(const TToolArgs& args);
int CmdDeStr(const TToolArgs& args);
int CmdMd5(const TToolArgs& args);
