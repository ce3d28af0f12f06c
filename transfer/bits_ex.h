// Block map of a file in transfer: one bit per block, set when the block is
// present. Stored in partial files in its binary form and sent on the wire in
// its text form.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <string>
#include <vector>

class TBitsEx {
public:
    TBitsEx() = default;
    TBitsEx(const TBitsEx&) = delete;
    TBitsEx& operator=(const TBitsEx&) = delete;

    int32_t Size() const { return FSize; }
    // Storage changes only when the number of 32-bit words does; bits beyond the
    // size inside the last word survive a shrink. EBitsError when negative.
    void SetSize(int32_t value);

    // EBitsError when index is negative or not below Size.
    bool GetBit(int32_t index) const;
    // Grows the map to index + 1 first when index is not below Size; EBitsError
    // when index is negative.
    void SetBit(int32_t index, bool value);
    // Whole 32-bit words: ((Size + 31) div 32) * 4.
    int32_t GetByteSize() const { return static_cast<int32_t>(FBits.size() * 4); }
    // Every storage byte to 0xFF or 0, bits beyond Size included.
    void InitialValue(bool value);
    // The first clear bit, or Size when every bit below Size is set.
    int32_t OpenBit() const;
    void Clear();
    void AssignFrom(const TBitsEx& source);
    bool operator==(const TBitsEx& other) const;

    // Binary form: Size as 32-bit little-endian, then the storage words.
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);

    // Text form: Size as eight upper-case hex digits, then the Base64 text of
    // the storage unless every block is present.
    std::string ToString() const;
    // Reads the text form; a text shorter than eight characters gives an empty
    // map. EBitsError for a negative count, after which the map is empty.
    void FromString(const std::string& text);

    // The storage as little-endian bytes (GetByteSize of them).
    std::vector<uint8_t> Bytes() const;

private:
    void SetBytes(const uint8_t* data, size_t count);

    int32_t FSize = 0;
    std::vector<uint32_t> FBits;
};
