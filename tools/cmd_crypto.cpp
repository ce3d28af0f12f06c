// vexdraw-tool commands for encrypted files and envelope code text.
#include "foundation/ciphers/blowfish.h"
#include "foundation/envelope/en_data_packet.h"
#include "tools/tool_commands.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace {

std::string ReadAllStdin() {
    std::ios::sync_with_stdio(false);
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
}

// KEY "-" takes the key from the first line of standard input, so that it
// need not appear in the process list.
std::string KeyArgument(const std::string& arg) {
    if (arg != "-") return arg;
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Parses [--key KEY] [--compress]; false on anything else.
bool ParseCodeTextOptions(const TToolArgs& args, bool allowCompress, std::string& key, bool& compress) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size())
            key = args[++i];
        else if (allowCompress && args[i] == "--compress")
            compress = true;
        else
            return false;
    }
    return true;
}

int FileCommand(const TToolArgs& args, const char* name,
                void (*run)(const std::string&, const std::string&, const std::string&)) {
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: vexdraw-tool %s KEY SOURCE TARGET\n", name);
        return 2;
    }
    run(args[1], args[2], KeyArgument(args[0]));
    return 0;
}

} // namespace

int CmdEncrypt(const TToolArgs& args) { return FileCommand(args, "encrypt", EnCodeFileByKey); }

int CmdDecrypt(const TToolArgs& args) { return FileCommand(args, "decrypt", DeCodeFileByKey); }

int CmdEnStr(const TToolArgs& args) {
    std::string key;
    bool compress = false;
    if (!ParseCodeTextOptions(args, true, key, compress)) {
        std::fprintf(stderr, "usage: vexdraw-tool enstr [--key KEY] [--compress]\n");
        return 2;
    }
    const std::string text = EncodeEnStr(key, ReadAllStdin(), compress);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

int CmdDeStr(const TToolArgs& args) {
    std::string key;
    bool compress = false;
    if (!ParseCodeTextOptions(args, false, key, compress)) {
        std::fprintf(stderr, "usage: vexdraw-tool destr [--key KEY]\n");
        return 2;
    }
    std::string text = ReadAllStdin();
    // Code text never contains white space; a line break from a pipe is not data.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const std::string data = DecodeEnStr(key, text);
    std::fwrite(data.data(), 1, data.size(), stdout);
    return 0;
}
