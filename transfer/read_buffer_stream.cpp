/*
 * Reads the wrapped stream one buffer at a time and serves bytes from the buffer. FPos and
 * FDataSize mark the part not yet served; Seek empties the buffer so that the next read refills it
 * from the new position.
 */
#include "transfer/read_buffer_stream.h"

#include "platform/errors.h"

#include <algorithm>
#include <cstring>

TReadBufferStream::TReadBufferStream(TStream& stream, int32_t size)
    : FBuf(static_cast<size_t>(size > 0 ? size : DefaultBufferSize)), FStream(stream) {}

int64_t TReadBufferStream::ReadView(const uint8_t** data, int64_t count) {
    if (count <= 0) return 0;
    if (FPos >= FDataSize) {
        FDataSize = static_cast<int32_t>(FStream.Read(FBuf.data(), static_cast<int64_t>(FBuf.size())));
        FPos = 0;
        // A read of zero or less from the wrapped stream leaves the buffer empty and reports 0.
        if (FDataSize <= 0) {
            FDataSize = 0;
            return 0;
        }
    }
    // For example, with 65536 bytes held, FPos 65000 and count 1000, n is 536; the next call
    // refills the buffer.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, FDataSize - FPos));
    *data = FBuf.data() + FPos;
    FPos += n;
    return n;
}

int64_t TReadBufferStream::Read(void* buffer, int64_t count) {
    const uint8_t* data = nullptr;
    const int64_t n = ReadView(&data, count);
    if (n > 0) std::memcpy(buffer, data, static_cast<size_t>(n));
    return n;
}

int64_t TReadBufferStream::Write(const void*, int64_t) {
    throw Exception("不支持Write.");
}

void TReadBufferStream::SetSize(int64_t) {
    throw Exception("不支持Write.");
}

int64_t TReadBufferStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t result = FStream.Seek(offset, origin);
    FPos = 0;
    FDataSize = 0;
    return result;
}
