/*
 * Picks the hardware address of the adapter with the lowest interface index from a folder that has
 * one subfolder per adapter, each holding the text files type, address and ifindex.
 */
#include "platform/network.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::string FirstAdapterMacAddress(const std::string& sysClassNet) {
    std::vector<std::pair<long, std::string>> adapters;
    std::error_code ec;
    // With the error_code form, a missing folder gives no entries and so the empty result.
    for (const auto& entry : fs::directory_iterator(sysClassNet, ec)) {
        const fs::path dir = entry.path();
        if (ReadLine(dir / "type") == "772") continue; // loopback
        std::string mac;
        // Only hex digits are kept, in upper case: "aa:bb:cc:dd:ee:ff" -> "AABBCCDDEEFF"; a
        // missing file gives too few digits and is skipped.
        for (char c : ReadLine(dir / "address"))
            if (std::isxdigit(static_cast<unsigned char>(c))) mac += static_cast<char>(std::toupper(c));
        if (mac.size() != 12 || mac == "000000000000") continue;
        long index = 0;
        try {
            index = std::stol(ReadLine(dir / "ifindex"));
        } catch (...) {
            // An unreadable index sorts the adapter after those with real indexes.
            index = 1L << 30;
        }
        adapters.emplace_back(index, mac);
    }
    if (adapters.empty()) return {};
    // Pairs compare by index first, then by address text when indexes are equal.
    return std::min_element(adapters.begin(), adapters.end())->second;
}
