// The place of an IP address as the service manager names it.
#pragma once

#include "foundation/packets/data_packet.h"

#include <string>

// XML: child elements "IP", "Area", "City" and "Local"; the service answers
// it under the root element "IpLocation".
class TIpLocation : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TIpLocation)
public:
    TIpLocation() = default;

    const std::string& IP() const { return FIP; }
    void SetIP(const std::string& v) { FIP = v; }
    const std::string& Area() const { return FArea; }
    void SetArea(const std::string& v) { FArea = v; }
    const std::string& City() const { return FCity; }
    void SetCity(const std::string& v) { FCity = v; }
    const std::string& Local() const { return FLocal; }
    void SetLocal(const std::string& v) { FLocal = v; }

    void Clear() override;
    void AssignFrom(const TDataPacket* sou) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;

private:
    std::string FIP;
    std::string FArea;
    std::string FCity;
    std::string FLocal;
};
