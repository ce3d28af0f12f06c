// A read-only stream that reads another stream through a buffer of its own,
// so that hashing a file costs one large read per buffer instead of one small
// read per digest block.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <vector>

class TReadBufferStream : public TStream {
public:
    static constexpr int32_t DefaultBufferSize = 65536;

    // stream is not owned; size <= 0 selects the default buffer.
    explicit TReadBufferStream(TStream& stream, int32_t size = DefaultBufferSize);

    // Serves from the buffer, refilling it with one read when it is used up; a
    // read never spans two refills, so it may return less than count.
    int64_t Read(void* buffer, int64_t count) override;
    // Always raises Exception "不支持Write.".
    int64_t Write(const void* buffer, int64_t count) override;
    // Seeks the wrapped stream and discards the buffer; the result is the
    // wrapped stream's position, which runs ahead of the bytes served.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // As Read, but hands out the bytes inside the buffer instead of copying
    // them; *data stays valid until the next read or seek.
    int64_t ReadView(const uint8_t** data, int64_t count);
    // Raises like Write: the stream cannot change what it reads.
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return FStream.Size(); }

private:
    std::vector<uint8_t> FBuf;
    int32_t FPos = 0;
    int32_t FDataSize = 0;
    TStream& FStream;
};
