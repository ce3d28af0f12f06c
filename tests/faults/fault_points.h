// What the fault-injection tests share: how many kill points a run makes
// (a few by default, VEXDRAW_FAULT_POINTS for the full run of
// scripts/faults.sh), drawings of seeded content, and what a drawing's
// blocks are.
#pragma once

#include "tests/support/drawing_bytes.h"
#include "transfer/md5.h"
#include "transfer/trans_file.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

inline int FaultPoints(int byDefault) {
    const char* v = std::getenv("VEXDRAW_FAULT_POINTS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : byDefault;
}

inline std::string Md5Text(const std::string& bytes) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return StreamMD5(m);
}

// Block number of a byte offset in every transfer this system starts.
inline int64_t BlockOf(int64_t offset) {
    return offset / DefaultTransBlockSize;
}

// Checks what a transfer left of finalName: a final file has the source's
// MD5, and every block that a partial file's map claims holds the source's
// bytes (a partial file without a record yet claims none). Empty when all
// holds, else what differs.
inline std::string ClaimedBlocksMismatch(const std::string& finalName, const std::string& source) {
    auto f = TTransFile::Create(finalName, false);
    if (!f->IsOpen()) return "";
    if (f->IsFinalFile()) return Md5Text(source) == FileMD5(finalName) ? "" : finalName + " has a wrong MD5";
    if (f->GetSize() != static_cast<int64_t>(source.size())) return "the record of " + finalName + " has another size";
    // Read past the transfer file's share lock, as another program would.
    std::ifstream data(TTransFile::PartialName(finalName), std::ios::binary);
    const TBitsEx& map = f->GetBlockInfo();
    for (int32_t b = 0; b < map.Size(); ++b) {
        if (!map.GetBit(b)) continue;
        const int64_t from = int64_t(b) * f->GetBlockSize();
        const int64_t n = std::min<int64_t>(f->GetBlockSize(), static_cast<int64_t>(source.size()) - from);
        std::string got(static_cast<size_t>(n), '\0');
        data.seekg(from);
        data.read(got.data(), n);
        if (got != source.substr(static_cast<size_t>(from), static_cast<size_t>(n)))
            return "block " + std::to_string(b) + " of " + finalName + " differs from the source";
    }
    return "";
}
