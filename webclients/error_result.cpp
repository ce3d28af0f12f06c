/*
 * Carries a service error's code and message through copying, binary streams and XML; every method
 * lets the base packet handle its own part first.
 */
#include "webclients/error_result.h"

#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"
#include "platform/system.h"

void TError_Result::Clear() {
    TDataPacket::Clear();
    FCode.clear();
    FMsg.clear();
}

void TError_Result::AssignFrom(const TDataPacket* sou) {
    // Copies the fields only from another error record and never from itself; any other packet
    // reaches just the base part.
    if (const auto* e = dynamic_cast<const TError_Result*>(sou); e && e != this) {
        FCode = e->FCode;
        FMsg = e->FMsg;
    }
    TDataPacket::AssignFrom(sou);
}

void TError_Result::SaveToStream(TStream& s) const {
    TDataPacket::SaveToStream(s);
    WriteString(s, FCode);
    WriteString(s, FMsg);
}

// Reads Code then Msg, the order SaveToStream writes them, so both must change together.
void TError_Result::LoadFromStream(TStream& s) {
    TDataPacket::LoadFromStream(s);
    FCode = ReadString(s);
    FMsg = ReadString(s);
}

void TError_Result::XMLEnCode(pugi::xml_node node) const {
    TDataPacket::XMLEnCode(node);
    if (IsRelease11())
        XmlWriteString(node, "Code", FCode);
    else
        XmlSetAttribute(node, "Code", FCode);
    XmlWriteString(node, "Msg", FMsg);
}

void TError_Result::XMLDecode(pugi::xml_node node) {
    TDataPacket::XMLDecode(node);
    FCode = IsRelease11() ? XmlReadString(node, "Code") : XmlGetAttribute(node, "Code");
    FMsg = XmlReadString(node, "Msg");
}
