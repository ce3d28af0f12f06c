/*
 * Parses and formats the protocol's text lines: SplitCmdLine and ParseResultCode serve the message
 * class reading whole buffered messages, while ParseReplyLine serves a client that already holds
 * one reply line. TSimpleStrCmdMsg writes a line from its word or code and value, then appends its
 * payload for results only; reading takes one line from the stream's position and, for results,
 * every byte after it as payload.
 */
#include "transfer/cmd_message.h"

#include "platform/codepage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

bool IsBlank(char c) {
    // Every control character counts as a blank, tab and CR included.
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

std::string DecodeUtf8(std::string_view bytes) {
    // The round trip keeps valid text as it is and replaces what is not.
    return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

TSplitLine SplitCmdLine(const std::string& line) {
    size_t first = 0, last = line.size();
    while (first < last && IsBlank(line[first])) ++first;
    while (last > first && IsBlank(line[last - 1])) --last;
    const std::string_view text(line.data() + first, last - first);
    // Only a space separates word from value; "Put\tx" stays one word.
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return {std::string(text), ""};
    size_t v = space + 1;
    while (v < text.size() && IsBlank(text[v])) ++v;
    return {std::string(text.substr(0, space)), std::string(text.substr(v))};
}

int32_t ParseResultCode(const std::string& word) {
    const char* begin = word.data();
    const char* end = begin + word.size();
    if (begin != end && *begin == '+') ++begin;
    // from_chars refuses a second sign, so "+-5" and "--5" stay invalid.
    if (begin == end || *begin == '+') return -1;
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
    // An out-of-range number such as "4294967296" or trailing text such as "12a" also gives -1.
    if (ec != std::errc() || ptr != end) return -1;
    return value;
}

TReplyLine ParseReplyLine(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    // No trimming: " 0 ok" splits at its first character, so the code word is empty and gives -1.
    if (space == std::string::npos) return {ParseResultCode(line), ""};
    return {ParseResultCode(line.substr(0, space)), line.substr(space + 1)};
}

// ---- TSimpleStrCmdMsg

void TSimpleStrCmdMsg::Clear() {
    FCmd.clear();
    FValue.clear();
    FResCode = 0;
    FBinData.Clear();
}

std::string TSimpleStrCmdMsg::ReadLine(TMemoryStream& stream) {
    // Scan from the position, not from the first byte: the two agree for
    // every caller (they hand over streams at 0), and only this one reads the
    // line that was scanned when they do not.
    const int64_t pos = stream.Position();
    const int64_t size = stream.Size();
    int64_t length = 0;
    if (pos < size) {
        const uint8_t* begin = stream.Memory() + pos;
        const void* lf = std::memchr(begin, '\n', static_cast<size_t>(size - pos));
        // Example: "0 ok\r\nXYZ" at position 0 gives length 6, so the line is "0 ok\r\n" and the
        // position stops before "XYZ".
        length = lf ? static_cast<const uint8_t*>(lf) - begin + 1 : size - pos;
    }
    if (length == 0) return "";
    std::string bytes(static_cast<size_t>(length), '\0');
    stream.ReadBuffer(bytes.data(), length);
    return DecodeUtf8(bytes);
}

void TSimpleStrCmdMsg::WriteUtf8(TStream& stream, const std::string& text) {
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TSimpleStrCmdMsg::WriteResult(TStream& stream) {
    std::string line = std::to_string(FResCode);
    if (!FValue.empty()) line += " " + FValue;
    line += "\r\n";
    WriteUtf8(stream, line);
    // The payload is written from its first byte, whatever its position.
    if (FBinData.Size() > 0) stream.WriteBuffer(FBinData.Memory(), FBinData.Size());
}

void TSimpleStrCmdMsg::ReadResult(TMemoryStream& stream) {
    const TSplitLine parts = SplitCmdLine(ReadLine(stream));
    FResCode = ParseResultCode(parts.Word);
    FValue = parts.Value;
    FBinData.Clear();
    const int64_t rest = stream.Size() - stream.Position();
    if (rest > 0) {
        FBinData.CopyFrom(stream, rest);
        // Rewound so a reader of GetBinData starts at the payload's first byte.
        FBinData.SetPosition(0);
    }
}

void TSimpleStrCmdMsg::WriteCommand(TStream& stream) {
    std::string line = FCmd;
    if (!FValue.empty()) line += " " + FValue;
    line += "\r\n";
    WriteUtf8(stream, line);
}

void TSimpleStrCmdMsg::ReadCommand(TMemoryStream& stream) {
    const TSplitLine parts = SplitCmdLine(ReadLine(stream));
    FCmd = parts.Word;
    FValue = parts.Value;
    FResCode = 0;
}
