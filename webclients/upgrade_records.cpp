/*
 * Copies, clears and serializes the three upgrade records. Every method calls TDataPacket's
 * version first and then handles the record's own fields, except AssignFrom, which calls it last.
 * The stream pair writes and reads fields in one fixed order, so SaveToStream and LoadFromStream
 * must list the same fields in the same order. The XML pair writes and reads each field under a
 * named child element, so encode and decode must use the same names.
 */
#include "webclients/upgrade_records.h"

#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"

// ---- TUpgradeFileRec

void TUpgradeFileRec::Clear() {
    TDataPacket::Clear();
    FFileName.clear();
    FFileVersion.clear();
    FFileSize = 0;
    FFileHash.clear();
    FRelativePath.clear();
    FSoftClassify.clear();
}

void TUpgradeFileRec::AssignFrom(const TDataPacket* sou) {
    // Fields are copied only when sou is a TUpgradeFileRec, or derived from one, and is not this
    // object. A null or other packet type leaves them unchanged, and only the base call below
    // runs.
    if (const auto* p = dynamic_cast<const TUpgradeFileRec*>(sou); p && p != this) {
        FFileName = p->FFileName;
        FFileVersion = p->FFileVersion;
        FFileSize = p->FFileSize;
        FFileHash = p->FFileHash;
        FRelativePath = p->FRelativePath;
        FSoftClassify = p->FSoftClassify;
    }
    // Runs in every case, after the record's own fields, so a failed cast still reaches the base
    // assignment.
    TDataPacket::AssignFrom(sou);
}

void TUpgradeFileRec::SaveToStream(TStream& s) const {
    // Base data goes first; LoadFromStream reads it back first. The order that follows is
    // FileName, FileVersion, the size as 64 bits, FileHash, RelativePath, SoftClassify, and the
    // reader must follow it exactly.
    TDataPacket::SaveToStream(s);
    WriteString(s, FFileName);
    WriteString(s, FFileVersion);
    WriteInt64(s, FFileSize);
    WriteString(s, FFileHash);
    WriteString(s, FRelativePath);
    WriteString(s, FSoftClassify);
}

void TUpgradeFileRec::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    FFileName = ReadString(s);
    FFileVersion = ReadString(s);
    // Read as 64 bits to match WriteInt64; any other width here would shift every later field.
    FFileSize = ReadInt64(s);
    FFileHash = ReadString(s);
    FRelativePath = ReadString(s);
    FSoftClassify = ReadString(s);
}

void TUpgradeFileRec::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    // Each element name here must be the one XMLDecode reads, or that field comes back empty or
    // zero.
    XmlWriteString(node, "FileName", FFileName);
    XmlWriteString(node, "FileVersion", FFileVersion);
    XmlWriteInt64(node, "FileSize", FFileSize);
    XmlWriteString(node, "FileHash", FFileHash);
    XmlWriteString(node, "RelativePath", FRelativePath);
    XmlWriteString(node, "SoftClassify", FSoftClassify);
}

void TUpgradeFileRec::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FFileName = XmlReadString(node, "FileName");
    FFileVersion = XmlReadString(node, "FileVersion");
    FFileSize = XmlReadInt64(node, "FileSize");
    FFileHash = XmlReadString(node, "FileHash");
    FRelativePath = XmlReadString(node, "RelativePath");
    FSoftClassify = XmlReadString(node, "SoftClassify");
}

// ---- TUpgradeFilePara

void TUpgradeFilePara::Clear() {
    TDataPacket::Clear();
    // The same eight fields in the same order appear in Clear, SaveToStream and LoadFromStream;
    // adding a field means adding it to all three lists.
    for (std::string* f : {&FUserName, &FRelativePath, &FSoftClassify, &FSoftName, &FSoftVersion, &FFileName,
                           &FUserIp, &FUserKey})
        f->clear();
}

void TUpgradeFilePara::AssignFrom(const TDataPacket* sou) {
    if (const auto* p = dynamic_cast<const TUpgradeFilePara*>(sou); p && p != this) {
        FUserName = p->FUserName;
        FRelativePath = p->FRelativePath;
        FSoftClassify = p->FSoftClassify;
        FSoftName = p->FSoftName;
        FSoftVersion = p->FSoftVersion;
        FFileName = p->FFileName;
        FUserIp = p->FUserIp;
        FUserKey = p->FUserKey;
    }
    TDataPacket::AssignFrom(sou);
}

void TUpgradeFilePara::SaveToStream(TStream& s) const {
    TDataPacket::SaveToStream(s);
    // Writes the eight texts one after another with no field names, so only their position
    // identifies them on reading.
    for (const std::string* f : {&FUserName, &FRelativePath, &FSoftClassify, &FSoftName, &FSoftVersion,
                                 &FFileName, &FUserIp, &FUserKey})
        WriteString(s, *f);
}

void TUpgradeFilePara::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    // Must list the fields exactly as SaveToStream does; from the first mismatch on, every text
    // lands in the wrong member.
    for (std::string* f : {&FUserName, &FRelativePath, &FSoftClassify, &FSoftName, &FSoftVersion, &FFileName,
                           &FUserIp, &FUserKey})
        *f = ReadString(s);
}

void TUpgradeFilePara::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    XmlWriteString(node, "UserName", FUserName);
    XmlWriteString(node, "RelativePath", FRelativePath);
    XmlWriteString(node, "SoftClassify", FSoftClassify);
    XmlWriteString(node, "SoftName", FSoftName);
    XmlWriteString(node, "SoftVersion", FSoftVersion);
    XmlWriteString(node, "FileName", FFileName);
    XmlWriteString(node, "UserIp", FUserIp);
    XmlWriteString(node, "UserKey", FUserKey);
}

void TUpgradeFilePara::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FUserName = XmlReadString(node, "UserName");
    FRelativePath = XmlReadString(node, "RelativePath");
    FSoftClassify = XmlReadString(node, "SoftClassify");
    FSoftName = XmlReadString(node, "SoftName");
    FSoftVersion = XmlReadString(node, "SoftVersion");
    FFileName = XmlReadString(node, "FileName");
    FUserIp = XmlReadString(node, "UserIp");
    FUserKey = XmlReadString(node, "UserKey");
}

// ---- TDownLoadFileRec

void TDownLoadFileRec::Clear() {
    TDataPacket::Clear();
    FFileName.clear();
    FFileSize = 0;
    // The counters go back to zero along with the texts, so a cleared record shows no progress.
    FReceiveSize = 0;
    FItemIndex = 0;
    FFileHash.clear();
    FErrorMsg.clear();
    FSoftClassify.clear();
}

void TDownLoadFileRec::AssignFrom(const TDataPacket* sou) {
    // As for TUpgradeFileRec, fields are copied only from a TDownLoadFileRec that is not this
    // object.
    if (const auto* p = dynamic_cast<const TDownLoadFileRec*>(sou); p && p != this) {
        FFileName = p->FFileName;
        FFileSize = p->FFileSize;
        FReceiveSize = p->FReceiveSize;
        FItemIndex = p->FItemIndex;
        FFileHash = p->FFileHash;
        FErrorMsg = p->FErrorMsg;
        FSoftClassify = p->FSoftClassify;
    }
    TDataPacket::AssignFrom(sou);
}

void TDownLoadFileRec::SaveToStream(TStream& s) const {
    TDataPacket::SaveToStream(s);
    WriteString(s, FFileName);
    // The three numbers are 32-bit and written with WriteInteger, unlike TUpgradeFileRec's 64-bit
    // size. A total of the class's files above 2147483647 bytes cannot be held in FFileSize.
    WriteInteger(s, FFileSize);
    WriteInteger(s, FReceiveSize);
    WriteInteger(s, FItemIndex);
    WriteString(s, FFileHash);
    WriteString(s, FErrorMsg);
    WriteString(s, FSoftClassify);
}

void TDownLoadFileRec::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    FFileName = ReadString(s);
    // Read with ReadInteger to match WriteInteger in SaveToStream, keeping the later texts
    // aligned.
    FFileSize = ReadInteger(s);
    FReceiveSize = ReadInteger(s);
    FItemIndex = ReadInteger(s);
    FFileHash = ReadString(s);
    FErrorMsg = ReadString(s);
    FSoftClassify = ReadString(s);
}

void TDownLoadFileRec::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    XmlWriteString(node, "FileName", FFileName);
    // Written as an integer element; XMLDecode reads it back with XmlReadInteger under the same
    // name.
    XmlWriteInteger(node, "FileSize", FFileSize);
    XmlWriteInteger(node, "ReceiveSize", FReceiveSize);
    XmlWriteInteger(node, "ItemIndex", FItemIndex);
    XmlWriteString(node, "FileHash", FFileHash);
    XmlWriteString(node, "ErrorMsg", FErrorMsg);
    XmlWriteString(node, "SoftClassify", FSoftClassify);
}

void TDownLoadFileRec::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FFileName = XmlReadString(node, "FileName");
    FFileSize = XmlReadInteger(node, "FileSize");
    FReceiveSize = XmlReadInteger(node, "ReceiveSize");
    FItemIndex = XmlReadInteger(node, "ItemIndex");
    FFileHash = XmlReadString(node, "FileHash");
    FErrorMsg = XmlReadString(node, "ErrorMsg");
    FSoftClassify = XmlReadString(node, "SoftClassify");
}
