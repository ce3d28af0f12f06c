// Field primitives of the binary stream form: little-endian integers, IEEE
// doubles, and byte strings with a 16-bit length (escaping to 32 bits at
// 65535 bytes) and a trailing zero byte. Texts travel in code page 936.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <string>

void WriteInteger(TStream& s, int32_t v);
void WriteCardinal(TStream& s, uint32_t v);
void WriteWord(TStream& s, uint16_t v);
void WriteByte(TStream& s, uint8_t v);
void WriteBoolean(TStream& s, bool v);
void WriteInt64(TStream& s, int64_t v);
void WriteDouble(TStream& s, double v);
// The bytes as they are.
void WriteAnsiString(TStream& s, const std::string& bytes);
// UTF-8 text, stored in code page 936 ("?" for what it cannot hold).
void WriteString(TStream& s, const std::string& text);

// Readers raise EReadError ("Stream read error") past the end of the stream,
// including for a string length that runs past it; nothing is allocated for
// a length the stream cannot hold.
int32_t ReadInteger(TStream& s);
uint32_t ReadCardinal(TStream& s);
uint16_t ReadWord(TStream& s);
uint8_t ReadByte(TStream& s);
bool ReadBoolean(TStream& s);
int64_t ReadInt64(TStream& s);
double ReadDouble(TStream& s);
std::string ReadAnsiString(TStream& s);
std::string ReadString(TStream& s);
