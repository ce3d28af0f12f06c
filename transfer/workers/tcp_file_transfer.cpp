#include "transfer/workers/tcp_file_transfer.h"

#include "foundation/logging/log_utils.h"
#include "platform/ascii.h"
#include "transfer/bits_ex.h"
#include "transfer/client/rf_client.h"
#include "transfer/md5.h"
#include "transfer/net/tcp_client.h"
#include "transfer/trans_file.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace {

bool FileExists(const std::string& fileName) {
    std::error_code ec;
    return std::filesystem::is_regular_file(fileName, ec);
}

// The length of block no of a file: the block size, less for the last block.
int64_t BlockLength(int64_t size, int32_t blockSize, int32_t no) {
    return std::min<int64_t>(blockSize, size - static_cast<int64_t>(no) * blockSize);
}

} // namespace

// ---- TTcpTransBase

TTcpTransBase::TTcpTransBase(const std::string& host, int32_t port) : FPort(port), FHost(host) {}

TTcpTransBase::~TTcpTransBase() {
    Terminate();
}

void TTcpTransBase::Terminate() {
    std::lock_guard lock(FLock);
    FTerminated = true;
    if (FTcpClient) {
        try {
            FTcpClient->Disconnect();
        } catch (...) {
            // Cutting the connection is all that matters; it may be gone already.
        }
    }
    FStopWake.notify_all();
}

void TTcpTransBase::WaitUnlessTerminated(uint32_t ms) {
    std::unique_lock lock(FLock);
    FStopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FTerminated.load(); });
}

int32_t TTcpTransBase::RunConnected(const std::string& host, const std::string& userId, const char* action,
                                    const std::function<int32_t(TRFClient&)>& conversation) {
    int32_t result = TransResult_NoConnection;
    try {
        TTcpClient client(host.empty() ? FHost : host, static_cast<uint16_t>(FPort));
        client.SetReadTimeout(FTimeout);
        // Terminate reaches the client only between these two points, and
        // never while it is being released.
        struct TPublished {
            TTcpTransBase& Owner;
            TPublished(TTcpTransBase& owner, TTcpClient& c) : Owner(owner) {
                std::lock_guard lock(Owner.FLock);
                Owner.FTcpClient = &c;
            }
            ~TPublished() {
                std::lock_guard lock(Owner.FLock);
                Owner.FTcpClient = nullptr;
            }
        } published(*this, client);

        for (int32_t i = 0; i < TransConnectAttempts && !FTerminated; ++i) {
            client.Disconnect();
            try {
                client.Connect();
                break;
            } catch (const ETcpError&) {
                // The next attempt follows at once.
            }
        }
        if (client.Connected()) {
            TRFClient rfClient(userId, client);
            try {
                result = conversation(rfClient);
            } catch (...) {
                client.Disconnect();
                throw;
            }
            client.Disconnect();
        } else if (FTerminated) {
            result = TransResult_Stopped;
        }
    } catch (const std::exception& e) {
        TLogUtils::Debug(userId, action, e.what());
        result = FTerminated ? TransResult_Stopped : TransResult_NoConnection;
    } catch (...) {
        TLogUtils::Debug(userId, action, "unknown error");
        result = FTerminated ? TransResult_Stopped : TransResult_NoConnection;
    }
    return result;
}

// ---- TTcpSendFile

int32_t TTcpSendFile::Send(const std::string& host, const std::string& userId, const std::string& tagFileName,
                           const std::string& hash, TStream& sou, bool& sTrs) {
    // Found only when the check is asked for and made.
    const bool check = sTrs;
    sTrs = false;
    return RunConnected(host, userId, "Send", [&](TRFClient& client) {
        sTrs = check;
        return SendStream(client, tagFileName, sTrs, sou, hash);
    });
}

int32_t TTcpSendFile::SendStream(TRFClient& client, const std::string& tagFileName, bool& sTrs, TStream& sou,
                                 const std::string& hash) {
    const std::string md5 = hash.empty() ? StreamMD5(sou) : hash;
    int32_t handle = 0;
    int32_t result = TransResult_Ok;
    if (sTrs) {
        int64_t remoteSize = 0;
        std::string remoteHash;
        result = client.OpenFile(tagFileName, handle, remoteSize, remoteHash);
        // A file of that name with another content stays open until the
        // connection ends; the upload goes on as for a missing one.
        sTrs = result == TransResult_Ok && handle > 0 && AsciiSameText(remoteHash, md5);
    }
    if (!sTrs) {
        TBitsEx blockInfo;
        int32_t blockSize = 0;
        result = client.CreateFile(tagFileName, sou.Size(), md5, handle, blockSize, blockInfo);
        if (result == TransResult_Ok) result = SendBlocks(client, handle, blockSize, blockInfo, sou);
    }
    bool finished = false;
    if (result == TransResult_Ok || result == TransResult_Stopped) client.CloseFile(handle, finished);
    // Only the server's word that it holds the whole file is success.
    if (!finished) result = TransResult_Stopped;
    return result;
}

int32_t TTcpSendFile::SendBlocks(TRFClient& client, int32_t handle, int32_t blockSize, const TBitsEx& blockInfo,
                                 TStream& sou) {
    const int64_t size = sou.Size();
    // A map that does not fit the file would send blocks past its end.
    if (blockSize <= 0 || blockInfo.Size() != (size + blockSize - 1) / blockSize) return TransResult_Failed;
    std::vector<uint8_t> block; // the one block in memory
    for (int32_t b = blockInfo.OpenBit(); b < blockInfo.Size(); ++b) {
        if (FTerminated) return TransResult_Stopped;
        if (blockInfo.GetBit(b)) continue;
        const int64_t start = static_cast<int64_t>(b) * blockSize;
        const int64_t length = BlockLength(size, blockSize, b);
        block.resize(static_cast<size_t>(length));
        sou.SetPosition(start);
        sou.ReadBuffer(block.data(), length);
        const int32_t code = client.PutBlock(handle, b, block);
        if (code != TransResult_Ok) return code;
        if (FOnSendFile) {
            try {
                FOnSendFile(this, size, start + length);
            } catch (...) {
                // A failing progress report does not stop the transfer.
            }
        }
    }
    return TransResult_Ok;
}

// ---- TTcpGetFile

int32_t TTcpGetFile::Get(const std::string& host, const std::string& userId, const std::string& souFileName,
                         const std::string& tagFileName) {
    FTerminated = false;
    return ReceiveFile(host, userId, souFileName, tagFileName);
}

int32_t TTcpGetFile::ReceiveFile(const std::string& host, const std::string& userId, const std::string& souFileName,
                                 const std::string& tagFileName) {
    FRetryCount = 0;
    int32_t result = TransResult_NoConnection;
    while (!FTerminated && FRetryCount < FRetryLimit) {
        result = RunConnected(host, userId, "Get", [&](TRFClient& client) {
            return ReceiveBlocks(client, souFileName, tagFileName);
        });
        // A failed check is not retried here: the file would start over at once.
        if (result == TransResult_Ok || result == TransResult_Stopped || result == TransResult_CheckFailed ||
            FTerminated)
            break;
        if (++FRetryCount >= FRetryLimit) break;
        WaitUnlessTerminated(FRetryInterval);
    }
    if (FTerminated && result != TransResult_Ok) result = TransResult_Stopped;
    return result;
}

int32_t TTcpGetFile::ReceiveBlocks(TRFClient& client, const std::string& souFileName,
                                   const std::string& tagFileName) {
    int32_t handle = 0;
    int64_t size = 0;
    std::string hash;
    int32_t result = client.OpenFile(souFileName, handle, size, hash);
    if (result != TransResult_Ok) return result;
    try {
        result = FetchBlocks(client, handle, size, hash, tagFileName);
    } catch (...) {
        try {
            bool finished = false;
            client.CloseFile(handle, finished);
        } catch (...) {
            // The connection broke: the server lets go of the handle with it.
        }
        throw;
    }
    bool finished = false;
    client.CloseFile(handle, finished);
    // The last block completes the file: when it is not in place now, the
    // data failed its check.
    if (result == TransResult_Ok && !FileExists(tagFileName)) result = TransResult_CheckFailed;
    return result;
}

int32_t TTcpGetFile::FetchBlocks(TRFClient& client, int32_t handle, int64_t size, const std::string& hash,
                                 const std::string& tagFileName) {
    // An existing final or partial file wins over the server's values.
    auto file = TTransFile::Create(tagFileName, true, size, hash, DefaultTransBlockSize);
    TBitsEx& blockInfo = file->GetBlockInfo();
    const int32_t blockSize = file->GetBlockSize();
    const int64_t fileSize = file->GetSize();
    TMemoryStream block; // the one block in memory
    for (int32_t c = blockInfo.OpenBit(); c < blockInfo.Size(); ++c) {
        if (FTerminated) return TransResult_Stopped;
        if (blockInfo.GetBit(c)) continue;
        const int64_t start = static_cast<int64_t>(c) * blockSize;
        const int64_t length = BlockLength(fileSize, blockSize, c);
        const int32_t code = client.GetDataStream(handle, start, length, block);
        if (code != TransResult_Ok) return code;
        block.SetPosition(0);
        file->WriteBlock(c, block);
        if (FOnGetFile) {
            FRetryCount = 0;
            try {
                FOnGetFile(this, fileSize, start + length);
            } catch (...) {
                // A failing progress report does not stop the transfer.
            }
        }
        // A completed file that failed its check has an empty map again:
        // what follows c would be fetched for nothing.
        if (blockInfo.OpenBit() <= c) break;
    }
    return TransResult_Ok;
}
