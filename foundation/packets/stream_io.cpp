/*
 * Turns field values into the binary stream form and back by copying each value's in-memory bytes
 * to or from a TStream, so the layout is the host's little-endian one. Strings go out as a length
 * prefix, the raw bytes and one zero byte, and are read back in the same shape. ReadString and
 * WriteString add a code-page conversion around the byte-string pair.
 */
#include "foundation/packets/stream_io.h"

#include "platform/codepage.h"
#include "platform/errors.h"

#include <bit>
#include <cstring>

// The plain byte copies in Put and Get are the stream form only on a little-endian host, so other
// hosts fail to compile.
static_assert(std::endian::native == std::endian::little, "the stream form is little-endian");

namespace {

template <typename T> void Put(TStream& s, T v) {
    s.WriteBuffer(&v, sizeof v);
}

// Any short read is left to ReadBuffer, which the readers' contract says raises EReadError, so v
// is never returned half-filled.
template <typename T> T Get(TStream& s) {
    T v;
    s.ReadBuffer(&v, sizeof v);
    return v;
}

} // namespace

void WriteInteger(TStream& s, int32_t v) { Put(s, v); }
void WriteCardinal(TStream& s, uint32_t v) { Put(s, v); }
void WriteWord(TStream& s, uint16_t v) { Put(s, v); }
void WriteByte(TStream& s, uint8_t v) { Put(s, v); }
// Stored as one byte, 1 or 0; ReadBoolean takes any nonzero byte as true.
void WriteBoolean(TStream& s, bool v) { Put<uint8_t>(s, v ? 1 : 0); }
void WriteInt64(TStream& s, int64_t v) { Put(s, v); }
void WriteDouble(TStream& s, double v) { Put(s, v); }

void WriteAnsiString(TStream& s, const std::string& bytes) {
    const size_t len = bytes.size();
    // 0xFFFF is the escape marker, so only lengths up to 65534 fit in the word; 65535 bytes is
    // written as word 0xFFFF and then int32 65535.
    if (len < 0xFFFF) {
        WriteWord(s, static_cast<uint16_t>(len));
        // An empty string is the word 0 alone, with no trailing zero, matching ReadAnsiString's
        // early return for length 0.
        if (len == 0) return;
    } else {
        // The escaped length is an int32, so longer strings cannot be represented and raise
        // EWriteError before anything is written.
        if (len > 0x7FFFFFFF) throw EWriteError();
        WriteWord(s, 0xFFFF);
        WriteInteger(s, static_cast<int32_t>(len));
    }
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(len));
    WriteByte(s, 0);
}

void WriteString(TStream& s, const std::string& text) {
    WriteAnsiString(s, Utf8ToAnsi(text));
}

int32_t ReadInteger(TStream& s) { return Get<int32_t>(s); }
uint32_t ReadCardinal(TStream& s) { return Get<uint32_t>(s); }
uint16_t ReadWord(TStream& s) { return Get<uint16_t>(s); }
uint8_t ReadByte(TStream& s) { return Get<uint8_t>(s); }
bool ReadBoolean(TStream& s) { return Get<uint8_t>(s) != 0; }
int64_t ReadInt64(TStream& s) { return Get<int64_t>(s); }
double ReadDouble(TStream& s) { return Get<double>(s); }

std::string ReadAnsiString(TStream& s) {
    int64_t len = ReadWord(s);
    // The escaped form's int32 may be negative, which the check below rejects.
    if (len == 0xFFFF) len = ReadInteger(s);
    if (len == 0) return {};
    // A forged length is a read error, not an allocation.
    if (len < 0 || len + 1 > s.Remaining()) throw EReadError();
    std::string bytes(static_cast<size_t>(len), '\0');
    s.ReadBuffer(bytes.data(), len);
    ReadByte(s); // the trailing zero
    return bytes;
}

std::string ReadString(TStream& s) {
    return AnsiToUtf8(ReadAnsiString(s));
}
