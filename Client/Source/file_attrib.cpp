/*
 * Defines the job record's binary and XML forms on top of TDataPacket, and a list type that
 * creates TFileAttrib items and searches them. Each serialiser handles the base first, then its
 * own fields in one fixed order. The binary reader must follow the writer's order exactly, and it
 * uses the loaded record version to decide whether Host is present.
 */
#include "Client/Source/file_attrib.h"

#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"
#include "platform/ascii.h"

namespace {

// The record version that added Host.
constexpr int32_t kVersionWithHost = 1002;

} // namespace

TFileAttrib::TFileAttrib() {
    // Raises the record version to the one that added Host, the version LoadFromStream compares
    // against when reading.
    RaiseVersion(kVersionWithHost);
}

void TFileAttrib::Clear() {
    TDataPacket::Clear();
    FFilename.clear();
    FHashCode.clear();
    FLastModi.clear();
    FLastLock.clear();
    FHost.clear();
    FSize = 0;
    FDataVer = 0;
    FRightMask = 0;
    FTryCount = 0;
}

void TFileAttrib::AssignFrom(const TDataPacket* sou) {
    // Fields are copied only when sou is a TFileAttrib; ImageIndex, Progress and TryCount are not
    // copied, and the base part is assigned in either case.
    if (const auto* s = dynamic_cast<const TFileAttrib*>(sou)) {
        FFilename = s->FFilename;
        FSize = s->FSize;
        FHashCode = s->FHashCode;
        FDataVer = s->FDataVer;
        FLastModi = s->FLastModi;
        FLastLock = s->FLastLock;
        FModiDate = s->FModiDate;
        FRightMask = s->FRightMask;
        FHost = s->FHost;
    }
    TDataPacket::AssignFrom(sou);
}

void TFileAttrib::SaveToStream(TStream& s) const {
    TDataPacket::SaveToStream(s);
    WriteString(s, FFilename);
    WriteInt64(s, FSize);
    WriteString(s, FHashCode);
    WriteInteger(s, FDataVer);
    WriteString(s, FLastModi);
    WriteString(s, FLastLock);
    WriteDouble(s, FModiDate);
    WriteInteger(s, FRightMask);
    WriteString(s, FHost);
}

void TFileAttrib::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    FFilename = ReadString(s);
    FSize = ReadInt64(s);
    FHashCode = ReadString(s);
    FDataVer = ReadInteger(s);
    FLastModi = ReadString(s);
    FLastLock = ReadString(s);
    FModiDate = ReadDouble(s);
    FRightMask = ReadInteger(s);
    // Records below version 1002 have no Host in the stream, so nothing is read and Host is
    // cleared.
    if (LoadVersion() >= kVersionWithHost)
        FHost = ReadString(s);
    else
        FHost.clear();
}

void TFileAttrib::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    XmlWriteString(node, "Filename", FFilename);
    XmlWriteInt64(node, "Size", FSize);
    XmlWriteString(node, "HashCode", FHashCode);
    XmlWriteInteger(node, "DataVer", FDataVer);
    XmlWriteString(node, "LastModi", FLastModi);
    XmlWriteString(node, "LastLock", FLastLock);
    XmlWriteDateTime(node, "ModiDate", FModiDate);
    XmlWriteInteger(node, "RightMask", FRightMask);
    XmlWriteString(node, "Host", FHost);
}

void TFileAttrib::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FFilename = XmlReadString(node, "Filename");
    FSize = XmlReadInt64(node, "Size");
    FHashCode = XmlReadString(node, "HashCode");
    FDataVer = XmlReadInteger(node, "DataVer");
    FLastModi = XmlReadString(node, "LastModi");
    FLastLock = XmlReadString(node, "LastLock");
    XmlReadDateTime(node, "ModiDate", FModiDate);
    FRightMask = XmlReadInteger(node, "RightMask");
    FHost = XmlReadString(node, "Host");
}

TFileAttribs::TFileAttribs() {
    SetNewRecordClass(ClassOf<TFileAttrib>());
}

TFileAttrib* TFileAttribs::Find(const std::string& fileName) const {
    // A linear scan in list order; with duplicate names, the first one wins.
    for (int i = 0; i < GetCount(); ++i)
        if (AsciiSameText(Items(i)->Filename(), fileName)) return Items(i);
    return nullptr;
}

TFileAttrib* TFileAttribs::FindHash(const std::string& hash) const {
    // The same ASCII case-insensitive, first-match scan as Find, applied to HashCode.
    for (int i = 0; i < GetCount(); ++i)
        if (AsciiSameText(Items(i)->HashCode(), hash)) return Items(i);
    return nullptr;
}

int TFileAttribs::EnmuItems(const std::function<bool(TFileAttrib*)>& func) const {
    int n = 0;
    for (int i = 0; i < GetCount(); ++i)
        if (func(Items(i))) ++n;
    return n;
}
