/*
 * Serializes the record in two forms, binary for the partial file and XML, each after the base
 * packet's own fields, and sizes its block map from size and block size. The binary reader takes
 * the fields in exactly the order the writer puts them: size, MD5 text, block size, finished flag
 * as one byte, then the map's binary form.
 */
#include "transfer/file_info.h"

#include "foundation/packets/kv_exception.h"
#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"

#include <climits>

int64_t TFileInfo::BlockCount() const {
    if (FBlockSize <= 0 || FSize <= 0) return 0;
    // Ceiling division: size 300000 with block size 131072 gives 2 + 1 = 3 blocks.
    return FSize / FBlockSize + (FSize % FBlockSize != 0);
}

void TFileInfo::SetBlockinfoSize(bool v) {
    if (FBlockSize <= 0) throw KvException("错误参数 blockSize = " + std::to_string(FBlockSize));
    if (FSize < 0) throw KvException("错误参数 size = " + std::to_string(FSize));
    const int64_t count = BlockCount();
    // The map counts its bits in 32 bits, so a larger count is refused rather than cut.
    if (count > INT32_MAX) throw KvException("错误参数 size = " + std::to_string(FSize));
    FBlockInfo.SetSize(static_cast<int32_t>(count));
    FBlockInfo.InitialValue(v);
}

void TFileInfo::Clear() {
    TDataPacket::Clear();
    FSize = 0;
    FHashCode.clear();
    FBlockSize = 0;
    FFinished = false;
    FBlockInfo.Clear();
}

void TFileInfo::SaveToStream(TStream& s) const {
    TDataPacket::SaveToStream(s);
    WriteInt64(s, FSize);
    WriteString(s, FHashCode);
    WriteInteger(s, FBlockSize);
    WriteByte(s, FFinished ? 1 : 0);
    FBlockInfo.SaveToStream(s);
}

void TFileInfo::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    FSize = ReadInt64(s);
    FHashCode = ReadString(s);
    FBlockSize = ReadInteger(s);
    FFinished = ReadByte(s) != 0;
    FBlockInfo.LoadFromStream(s);
}

void TFileInfo::AssignFrom(const TDataPacket* sou) {
    TDataPacket::AssignFrom(sou);
    // A source of another packet class copies only the base fields; assigning a record to itself
    // copies nothing here.
    if (const auto* info = dynamic_cast<const TFileInfo*>(sou); info && info != this) {
        FSize = info->FSize;
        FHashCode = info->FHashCode;
        FBlockSize = info->FBlockSize;
        FFinished = info->FFinished;
        FBlockInfo.AssignFrom(info->FBlockInfo);
    }
}

void TFileInfo::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    XmlWriteInt64(node, "Size", FSize);
    XmlWriteString(node, "HashCode", FHashCode);
    XmlWriteInteger(node, "BlockSize", FBlockSize);
    XmlWriteBoolean(node, "Finished", FFinished);
    // The XML keeps the map in its text form, which XMLDecode reads back with FromString.
    XmlWriteString(node, "BlockInfo", FBlockInfo.ToString());
}

void TFileInfo::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FSize = XmlReadInt64(node, "Size");
    FHashCode = XmlReadString(node, "HashCode");
    FBlockSize = XmlReadInteger(node, "BlockSize");
    FFinished = XmlReadBoolean(node, "Finished");
    FBlockInfo.FromString(XmlReadString(node, "BlockInfo"));
}
