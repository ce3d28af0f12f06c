/*
 * Converts bytes to and from code text. Encode walks the input three bytes at a time through
 * EncodeGroup, and DecodeString rebuilds bytes four characters at a time through a reverse table
 * built on first use. The stream variants only read the rest of a stream into a string, or write a
 * decoded string out, and the two free functions wrap them for whole streams.
 */
#include "foundation/envelope/code_text.h"

#include <array>
#include <vector>

namespace {

// 6-bit value of every character; foreign ones count as 0.
const std::array<uint8_t, 256>& DecodeTable() {
    // Built on the first call; C++ runs this initialisation once even when threads race to it.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (size_t i = 0; i < CodeTextAlphabet.size(); ++i)
            t[static_cast<uint8_t>(CodeTextAlphabet[i])] = static_cast<uint8_t>(i);
        return t;
    }();
    return table;
}

void EncodeGroup(const uint8_t* p, size_t n, std::string& out) {
    // Packs up to three bytes big-endian into 24 bits, with missing bytes as 0. For example, 0x4D
    // 0x61 with n = 2 gives v = 0x4D6100, whose four 6-bit slices are 19, 22, 4 and 0; the last
    // slice is replaced by the pad.
    const uint32_t v = uint32_t(p[0]) << 16 | (n > 1 ? uint32_t(p[1]) << 8 : 0) | (n > 2 ? p[2] : 0);
    out += CodeTextAlphabet[v >> 18];
    out += CodeTextAlphabet[(v >> 12) & 63];
    out += n > 1 ? CodeTextAlphabet[(v >> 6) & 63] : CodeTextPad;
    out += n > 2 ? CodeTextAlphabet[v & 63] : CodeTextPad;
}

} // namespace

std::string TIdEncoderMIMEEx::Encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // The last group gets 1 or 2 bytes when the length is not a multiple of three.
    for (size_t i = 0; i < bytes.size(); i += 3) EncodeGroup(p + i, std::min<size_t>(3, bytes.size() - i), out);
    return out;
}

std::string TIdEncoderMIMEEx::Encode(TStream& source) {
    std::string bytes(static_cast<size_t>(source.Remaining()), '\0');
    source.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return Encode(bytes);
}

std::string TIdDecoderMIMEEx::DecodeString(std::string_view text) {
    const auto& table = DecodeTable();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // Only whole groups are read, and i + 4 <= size keeps a text of one to three characters from
    // being read past its end.
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const std::string_view g = text.substr(i, 4);
        uint32_t v = 0;
        // The pad is foreign to the table and adds 0 bits, so padded positions leave only zeros
        // below the bytes that are kept.
        for (char c : g) v = v << 6 | table[static_cast<uint8_t>(c)];
        // The padding gives the byte count: two pads give 1, one pad gives 2, none gives 3.
        const size_t n = g[3] != CodeTextPad ? 3 : g[2] != CodeTextPad ? 2 : 1;
        out += char(v >> 16);
        if (n > 1) out += char(v >> 8);
        if (n > 2) out += char(v);
    }
    return out;
}

void TIdDecoderMIMEEx::DecodeToStream(std::string_view text, TStream& dest) {
    const std::string bytes = DecodeString(text);
    dest.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string StreamToCodeText(TStream& stream) { return TIdEncoderMIMEEx::Encode(stream); }

void CodeTextToStream(std::string_view text, TMemoryStream& stream) {
    stream.Clear();
    TIdDecoderMIMEEx::DecodeToStream(text, stream);
    // Rewound so the caller reads the decoded bytes from the start.
    stream.SetPosition(0);
}
