// The file information record that a partial transfer file keeps about
// itself: size, MD5 text, block size, completeness and the block map.
#pragma once

#include "foundation/packets/data_packet.h"
#include "transfer/bits_ex.h"

#include <cstdint>
#include <string>

class TFileInfo : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TFileInfo)
public:
    TFileInfo() = default;

    int64_t Size() const { return FSize; }
    void SetSize(int64_t v) { FSize = v; }
    const std::string& HashCode() const { return FHashCode; }
    void SetHashCode(const std::string& v) { FHashCode = v; }
    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t v) { FBlockSize = v; }
    // All blocks are present and the file has passed its MD5 check.
    bool Finished() const { return FFinished; }
    void SetFinished(bool v) { FFinished = v; }
    TBitsEx& BlockInfo() { return FBlockInfo; }
    const TBitsEx& BlockInfo() const { return FBlockInfo; }

    // (Size + BlockSize - 1) div BlockSize, in 64 bits; 0 when BlockSize is not above 0.
    int64_t BlockCount() const;
    // Sizes the map to BlockCount and sets every bit to v. KvException when
    // BlockSize is not above 0, Size is negative, or the count exceeds a map.
    void SetBlockinfoSize(bool v);

    void Clear() override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(const TDataPacket* sou) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    int64_t FSize = 0;
    std::string FHashCode;
    int32_t FBlockSize = 0;
    bool FFinished = false;
    TBitsEx FBlockInfo;
};
