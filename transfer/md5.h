// The MD5 text that names a file's content everywhere in the system: the MD5
// digest of all bytes from the first, as 32 lower-case hexadecimal digits.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <string>

// MD5 text of the stream's bytes from position 0 to the end, or of its first
// count bytes when count is not negative. Raises the stream's errors, and
// EReadError when fewer bytes arrive than the stream's size promised.
std::string StreamMD5(TStream& stream, int64_t count = -1);

// MD5 text of a file, read while refusing writers. An empty text when the file
// cannot be opened or read; release 1.0.0.11 raises that error instead.
std::string FileMD5(const std::string& fileName);
