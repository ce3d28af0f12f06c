/*
 * Keeps a resizable bit set as FSize bits packed into 32-bit words in FBits, bit i being bit i%32
 * of word i/32. Reads outside 0..FSize-1 throw, while writes past the end grow the set. Bytes
 * gives each word in little-endian order. The stream form is a four-byte little-endian count
 * followed by those bytes. The text form is eight hex digits of the count followed by base64 of
 * the bytes, which is omitted when every bit is set.
 */
#include "transfer/bits_ex.h"

#include "foundation/text/sys_utils.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

void TBitsEx::SetSize(int32_t value) {
    if (value < 0) throw EBitsError();
    // Rounds up to whole words: 33 bits need (33+31)/32 = 2 words. Words added by resize start at
    // zero.
    const size_t words = (static_cast<size_t>(value) + 31) / 32;
    if (words != FBits.size()) {
        FBits.resize(words);
        FBits.shrink_to_fit();
    }
    FSize = value;
}

bool TBitsEx::GetBit(int32_t index) const {
    if (index < 0 || index >= FSize) throw EBitsError();
    return (FBits[static_cast<size_t>(index) / 32] >> (index % 32)) & 1u;
}

void TBitsEx::SetBit(int32_t index, bool value) {
    // INT32_MAX is refused because growing to index + 1 would overflow. For example, index 40
    // grows a 33-bit set to 41 bits and then sets bit 8 of word 1.
    if (index < 0 || index == INT32_MAX) throw EBitsError();
    if (index >= FSize) SetSize(index + 1);
    uint32_t& word = FBits[static_cast<size_t>(index) / 32];
    const uint32_t mask = 1u << (index % 32);
    word = value ? (word | mask) : (word & ~mask);
}

void TBitsEx::InitialValue(bool value) {
    std::fill(FBits.begin(), FBits.end(), value ? 0xFFFFFFFFu : 0u);
}

int32_t TBitsEx::OpenBit() const {
    for (size_t w = 0; w < FBits.size(); ++w) {
        if (FBits[w] == 0xFFFFFFFFu) continue;
        int j = 0;
        while ((FBits[w] >> j) & 1u) ++j;
        const int64_t bit = int64_t(w) * 32 + j;
        // A clear bit at or past FSize lies in the unused tail of the last word, so FSize is
        // returned to mean no clear bit. For example, FSize 33 with word 1 equal to 0x1 gives bit
        // 33 and returns 33.
        return bit < FSize ? static_cast<int32_t>(bit) : FSize;
    }
    return FSize;
}

void TBitsEx::Clear() {
    FSize = 0;
    FBits.clear();
    FBits.shrink_to_fit();
}

void TBitsEx::AssignFrom(const TBitsEx& source) {
    if (&source == this) return;
    FSize = source.FSize;
    FBits = source.FBits;
}

bool TBitsEx::operator==(const TBitsEx& other) const {
    if (FSize != other.FSize) return false;
    // Only bits below FSize are compared, so unused tail bits in the last word do not affect
    // equality.
    for (int32_t i = 0; i < FSize; ++i)
        if (GetBit(i) != other.GetBit(i)) return false;
    return true;
}

std::vector<uint8_t> TBitsEx::Bytes() const {
    std::vector<uint8_t> out(FBits.size() * 4);
    for (size_t w = 0; w < FBits.size(); ++w)
        for (int b = 0; b < 4; ++b) out[w * 4 + b] = static_cast<uint8_t>(FBits[w] >> (8 * b));
    return out;
}

void TBitsEx::SetBytes(const uint8_t* data, size_t count) {
    // Input bytes beyond the current storage are dropped, and a shorter input leaves the later
    // bytes unchanged.
    count = std::min(count, FBits.size() * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t& word = FBits[i / 4];
        const int shift = int(i % 4) * 8;
        word = (word & ~(0xFFu << shift)) | (uint32_t(data[i]) << shift);
    }
}

void TBitsEx::SaveToStream(TStream& stream) const {
    const uint8_t count[4] = {uint8_t(FSize), uint8_t(FSize >> 8), uint8_t(FSize >> 16), uint8_t(FSize >> 24)};
    stream.WriteBuffer(count, 4);
    const std::vector<uint8_t> bytes = Bytes();
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBitsEx::LoadFromStream(TStream& stream) {
    uint8_t count[4];
    stream.ReadBuffer(count, 4);
    const int32_t size = static_cast<int32_t>(uint32_t(count[0]) | uint32_t(count[1]) << 8 |
                                              uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24);
    // A count whose top byte has its high bit set reads as negative and is rejected.
    if (size < 0) throw EBitsError();
    // Refuse a count the stream cannot back before allocating for it.
    const int64_t byteSize = (int64_t(size) + 31) / 32 * 4;
    if (byteSize > stream.Remaining()) throw EReadError();
    SetSize(size);
    if (size > 0) {
        std::vector<uint8_t> bytes(static_cast<size_t>(byteSize));
        stream.ReadBuffer(bytes.data(), byteSize);
        SetBytes(bytes.data(), bytes.size());
    }
}

std::string TBitsEx::ToString() const {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<uint32_t>(FSize));
    std::string text(digits);
    // When every bit is set, or the set is empty, only the count is written; FromString reads a
    // missing remainder as all bits set.
    if (OpenBit() < FSize) {
        // One line on the wire: drop the encoder's line breaks.
        for (char c : TSysUtils::BytesToBase64(Bytes()))
            if (c != '\r' && c != '\n') text += c;
    }
    return text;
}

void TBitsEx::FromString(const std::string& text) {
    Clear();
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    // After trimming spaces and control characters, text shorter than the count's eight digits
    // leaves the set empty.
    if (last - first < 8) return;

    uint32_t count = 0;
    for (size_t i = first; i < first + 8; ++i) {
        const int v = HexValue(text[i]);
        // Parsing stops at the first non-hex character and keeps the digits before it, so
        // "0000001Z" gives a count of 1.
        if (v < 0) break;
        count = count * 16 + uint32_t(v);
    }
    if (count > uint32_t(INT32_MAX)) throw EBitsError();
    const std::string_view rest(text.data() + first + 8, last - first - 8);
    const TByteArray decoded = TSysUtils::Base64ToBytes(rest);
    SetSize(static_cast<int32_t>(count));
    if (count == 0) return;
    // An empty remainder is the all-set case written by ToString.
    if (rest.empty())
        InitialValue(true);
    else
        SetBytes(decoded.data(), decoded.size());
}
