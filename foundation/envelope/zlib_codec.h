// zlib-format compression of envelope payloads, and its errors.
#pragma once

#include "platform/errors.h"
#include "platform/streams.h"

#include <cstddef>
#include <cstdint>

// Failures reported by the compression library, with its message.
class EZCompressionError : public Exception {
public:
    using Exception::Exception;
};
class EZDecompressionError : public Exception {
public:
    using Exception::Exception;
};

// Writes data to dest as one zlib stream at the fastest level.
void ZCompressToStream(const void* data, size_t size, TStream& dest);

// Inflates one zlib stream read from source's position into dest and leaves
// source just after the compressed bytes, however far it read ahead.
// Returns the number of compressed bytes. Corrupt data fails with
// EZDecompressionError; a source that ends inside the stream with EReadError.
int64_t ZDecompressFromStream(TStream& source, TStream& dest);
