// The error record that a web service answers instead of a result.
#pragma once

#include "foundation/packets/data_packet.h"

#include <string>

// In XML the record is the element "Error_Result". Release 1.0.0.13 keeps
// Code in the attribute "Code" (left out when empty); release 1.0.0.11 in a
// child element "Code". Msg is always the child element "Msg".
class TError_Result : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TError_Result)
public:
    TError_Result() = default;

    const std::string& Code() const { return FCode; }
    void SetCode(const std::string& v) { FCode = v; }
    const std::string& Msg() const { return FMsg; }
    void SetMsg(const std::string& v) { FMsg = v; }

    void Clear() override;
    void AssignFrom(const TDataPacket* sou) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    std::string FCode;
    std::string FMsg;
};
