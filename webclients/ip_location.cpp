/*
 * Copies, streams and XML-encodes the four place fields of TIpLocation. Each step calls the base
 * packet first, so the base part always comes before the fields.
 */
#include "webclients/ip_location.h"

#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"

void TIpLocation::Clear() {
    TDataPacket::Clear();
    FIP.clear();
    FArea.clear();
    FCity.clear();
    FLocal.clear();
}

void TIpLocation::AssignFrom(const TDataPacket* sou) {
    // A source of another packet class, or this object itself, leaves the four fields as they are;
    // the base part is still assigned.
    if (const auto* p = dynamic_cast<const TIpLocation*>(sou); p && p != this) {
        FIP = p->FIP;
        FArea = p->FArea;
        FCity = p->FCity;
        FLocal = p->FLocal;
    }
    TDataPacket::AssignFrom(sou);
}

void TIpLocation::SaveToStream(TStream& s) const {
    TDataPacket::SaveToStream(s);
    WriteString(s, FIP);
    WriteString(s, FArea);
    WriteString(s, FCity);
    WriteString(s, FLocal);
}

// Reads in the same order that SaveToStream writes: IP, Area, City, Local. Changing one order
// without the other shifts every field.
void TIpLocation::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    FIP = ReadString(s);
    FArea = ReadString(s);
    FCity = ReadString(s);
    FLocal = ReadString(s);
}

void TIpLocation::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    XmlWriteString(node, "IP", FIP);
    XmlWriteString(node, "Area", FArea);
    XmlWriteString(node, "City", FCity);
    XmlWriteString(node, "Local", FLocal);
}

void TIpLocation::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FIP = XmlReadString(node, "IP");
    FArea = XmlReadString(node, "Area");
    FCity = XmlReadString(node, "City");
    FLocal = XmlReadString(node, "Local");
}
