// The client side of the block-file protocol: each operation on a remote file
// (create, open, close, query, read a byte range, write a block) is one
// command on an already connected TCP connection, and its reply becomes a
// result code and out-values. Errors of the connection are raised.
#pragma once

#include "transfer/bits_ex.h"
#include "transfer/net/tcp_connection.h"

#include "platform/streams.h"

#include <cstdint>
#include <string>
#include <vector>

// Block size asked for on "Create".
constexpr int32_t RFClientBlockSize = 131072;

class TRFClient {
public:
    // tcpClient is connected and stays the caller's: never connected,
    // disconnected or freed here. userId must not contain a comma.
    TRFClient(const std::string& userId, TTcpConnection& tcpClient);
    TRFClient(const TRFClient&) = delete;
    TRFClient& operator=(const TRFClient&) = delete;

    // Every operation returns the reply's result code (0: success) and sets
    // its out-values from the reply; on a non-zero code they are reset as
    // documented. -1 for an empty reply (also after the read time-out, which
    // closes the connection) or one that does not start with a number; -36,
    // without sending anything, for a name that holds a line break.

    // handle, the server's block size and its block map of the file; on
    // failure 0, 0 and an empty map.
    int32_t CreateFile(const std::string& fileName, int64_t size, const std::string& hash, int32_t& handle,
                       int32_t& blockSize, TBitsEx& blockInfo);
    // handle, size and MD5 text of a finished remote file; on failure 0, 0, "".
    int32_t OpenFile(const std::string& fileName, int32_t& handle, int64_t& size, std::string& hash);
    // finished: the server holds the whole file; false on failure.
    int32_t CloseFile(int32_t handle, bool& finished);
    // Sends the block's bytes after the command line, both in one transmission.
    int32_t PutBlock(int32_t handle, int32_t blockNo, const std::vector<uint8_t>& data);
    // On success the stream holds exactly the bytes the server sent, written
    // from position 0 (the position is left after them); on failure it is
    // untouched.
    int32_t GetDataStream(int32_t handle, int64_t start, int64_t size, TStream& stream);
    int32_t GetData(int32_t handle, int64_t start, int64_t size, std::vector<uint8_t>& data);
    // size, MD5 text and block map; on failure 0, "" and an empty map.
    int32_t GetState(int32_t handle, int64_t& size, std::string& hash, TBitsEx& blockInfo);

    const std::string& UserId() const { return FUserId; }
    int32_t BlockSize() const { return FBlockSize; }

private:
    // Sends line + CR LF (and data) as one transmission; nothing of it when
    // writing fails. Returns the reply line.
    std::string Exchange(const std::string& line, const std::vector<uint8_t>* data = nullptr);
    // The code before the first space; reply keeps the text after it.
    static int32_t TakeResultCode(std::string& reply);

    TTcpConnection& FTcpClient;
    std::string FUserId;
    int32_t FBlockSize = RFClientBlockSize;
};
