// GUIDs: the 16-byte identifier in its Windows memory layout, random
// creation and the 38-character text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    bool operator==(const TGUID&) const = default;
    // The 16 bytes as stored: D1, D2, D3 little-endian, then D4.
    std::array<uint8_t, 16> ToBytes() const;
    static TGUID FromBytes(const uint8_t* bytes);
};

// A new random (version 4) GUID; EOSError when no randomness is available.
TGUID CreateGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GUIDToString(const TGUID& g);
// Parses the 38-character form (digits in either case); EConvertError
// "'%s' is not a valid GUID value" otherwise.
TGUID StringToGUID(const std::string& text);
