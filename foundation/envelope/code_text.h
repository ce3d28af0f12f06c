// Code text: bytes written as text in groups of three bytes to four
// characters of the system's own 64-character alphabet, a final group of one
// or two bytes padded with "=". No line breaks. Every writer and reader of
// envelopes (this program and its peers) uses this alphabet.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <string>
#include <string_view>

// The 6-bit values 0 to 63 in order. Only letters, digits, "-" and "_", so
// that code text passes through XML and form parameters unchanged.
inline constexpr std::string_view CodeTextAlphabet =
    "Tj4ZUSw2RH61VLXeaQDznBtub9q38GvCOcFd-pmis5fAW_rlxPgEJhYNk0MKoy7I";
inline constexpr char CodeTextPad = '=';

class TIdEncoderMIMEEx {
public:
    // The code text of bytes.
    static std::string Encode(std::string_view bytes);
    // The code text of a stream from its position to its end.
    static std::string Encode(TStream& source);
};

// Reads groups of four characters without checking them against the
// alphabet: a foreign character stands for 0 bits, and a trailing partial
// group is dropped. A group ending in "=" or "==" gives two or one byte.
class TIdDecoderMIMEEx {
public:
    static std::string DecodeString(std::string_view text);
    // Appends the decoded bytes at the stream's position.
    static void DecodeToStream(std::string_view text, TStream& dest);
};

// The code text of stream from its current position to its end.
std::string StreamToCodeText(TStream& stream);
// Decodes text into stream, which is emptied first and left at position 0.
void CodeTextToStream(std::string_view text, TMemoryStream& stream);
