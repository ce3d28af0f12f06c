/*
 * Wraps zlib's deflate and inflate around the program's streams, moving data through 64 KiB
 * buffers. Compression takes a buffer in memory and writes one finished zlib stream. Decompression
 * pulls chunks from a source stream until the zlib end marker, then rewinds the source to just
 * after the compressed bytes, so the caller can keep reading what follows.
 */
#include "foundation/envelope/zlib_codec.h"

#include <zlib.h>

#include <climits>
#include <vector>

namespace {

constexpr size_t ChunkSize = 64 * 1024;

// Uses zlib's own message when it set one, else the generic text for the return code.
std::string ZMessage(const z_stream& z, int code) {
    return z.msg ? z.msg : zError(code);
}

} // namespace

void ZCompressToStream(const void* data, size_t size, TStream& dest) {
    z_stream z{};
    int rc = deflateInit(&z, Z_BEST_SPEED);
    if (rc != Z_OK) throw EZCompressionError(ZMessage(z, rc));
    std::vector<uint8_t> out(ChunkSize);
    const auto* in = static_cast<const uint8_t*>(data);
    size_t left = size;
    try {
        // Runs at least once, so empty input still yields a complete stream with its end marker.
        do {
            // Feed at most UINT_MAX bytes at a time: avail_in is 32 bits wide.
            const size_t take = std::min<size_t>(left, UINT_MAX);
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(take);
            in += take;
            left -= take;
            // Z_FINISH is passed only with the last slice of input, so the stream ends after all
            // the data.
            const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            // Repeats while deflate fills the whole output chunk, since more output may be
            // pending.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR) throw EZCompressionError(ZMessage(z, rc));
                dest.WriteBuffer(out.data(), static_cast<int64_t>(out.size() - z.avail_out));
            } while (z.avail_out == 0);
        } while (left > 0 || rc != Z_STREAM_END);
    } catch (...) {
        // The stream is released before the error goes on to the caller.
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
}

int64_t ZDecompressFromStream(TStream& source, TStream& dest) {
    const int64_t start = source.Position();
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) throw EZDecompressionError(ZMessage(z, rc));
    std::vector<uint8_t> in(ChunkSize), out(ChunkSize);
    int64_t read = 0;
    try {
        do {
            if (z.avail_in == 0) {
                const int64_t n = source.Read(in.data(), static_cast<int64_t>(in.size()));
                // A source that runs dry before Z_STREAM_END means the compressed data is cut
                // short.
                if (n <= 0) throw EReadError();
                read += n;
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
                throw EZDecompressionError(ZMessage(z, rc));
            dest.WriteBuffer(out.data(), static_cast<int64_t>(out.size() - z.avail_out));
        } while (rc != Z_STREAM_END);
    } catch (...) {
        inflateEnd(&z);
        throw;
    }
    // total_in counts only the bytes inflate used, while read also includes read-ahead.
    const int64_t consumed = static_cast<int64_t>(z.total_in);
    inflateEnd(&z);
    // Give back what was read ahead of the stream's end.
    if (read != consumed) source.SetPosition(start + consumed);
    return consumed;
}
