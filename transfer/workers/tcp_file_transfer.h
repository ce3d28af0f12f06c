// The engines of uploads and downloads. Each owns the TCP connection of the
// transfer it runs and talks the block-file protocol over it: TTcpSendFile
// sends the blocks of a stream that the server's map lacks, TTcpGetFile
// fetches the blocks that the local partial file lacks, retrying a failed
// attempt. Both report a result code and never raise; Terminate may come
// from another thread at any time.
#pragma once

#include "platform/streams.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TBitsEx;
class TRFClient;
class TTcpClient;

// Result codes of a transfer.
enum : int32_t {
    TransResult_Ok = 0,
    // The source could not be opened, or an error outside the engine.
    TransResult_Failed = -1,
    // No connection after three attempts, or the conversation broke.
    TransResult_NoConnection = -9,
    // The completed download failed its MD5 check and got no final name.
    TransResult_CheckFailed = -21,
    // A stop request; for uploads also: the server did not confirm the whole file.
    TransResult_Stopped = -102,
};

constexpr int32_t TransConnectAttempts = 3;
constexpr int32_t DefaultTransTimeout = 30000;
constexpr int32_t DefaultGetRetryCount = 300;
constexpr uint32_t DefaultGetRetryInterval = 100;

// What both engines share: the server, the read time-out, the stop request
// and the connection of the running transfer.
class TTcpTransBase {
public:
    TTcpTransBase(const std::string& host, int32_t port);
    // Terminate.
    virtual ~TTcpTransBase();
    TTcpTransBase(const TTcpTransBase&) = delete;
    TTcpTransBase& operator=(const TTcpTransBase&) = delete;

    // Set these between transfers only.
    int32_t Port() const { return FPort; }
    void SetPort(int32_t port) { FPort = port; }
    // The server used when a transfer is given no host.
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& host) { FHost = host; }
    // Milliseconds a read may wait.
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t ms) { FTimeout = ms; }

    bool Terminated() const { return FTerminated; }
    // Asks the running transfer to stop and cuts its connection, so that a
    // blocked read ends at once. Any thread.
    void Terminate();

protected:
    // Connects to host (Host when empty) with up to three attempts and runs
    // conversation on the connection. -9 when no attempt connects or the
    // conversation raises (logged at debug level under action); -102 instead
    // when a stop request is the cause.
    int32_t RunConnected(const std::string& host, const std::string& userId, const char* action,
                         const std::function<int32_t(TRFClient&)>& conversation);
    // Waits ms, or less when Terminate comes meanwhile.
    void WaitUnlessTerminated(uint32_t ms);
    std::atomic<bool> FTerminated{false};

private:
    int32_t FPort;
    std::string FHost;
    int32_t FTimeout = DefaultTransTimeout;
    // Guards FTcpClient, so that a Terminate from another thread never
    // disconnects a client that the worker is releasing.
    std::mutex FLock;
    std::condition_variable FStopWake;
    TTcpClient* FTcpClient = nullptr;
};

class TTcpSendFile;
// After each block sent; runs on the worker thread. size counts the bytes up
// to the end of that block.
using TSendFileEnvent = std::function<void(TTcpSendFile* sender, int64_t totalSize, int64_t size)>;

class TTcpSendFile : public TTcpTransBase {
public:
    TTcpSendFile(const std::string& host, int32_t port) : TTcpTransBase(host, port) {}

    // Uploads sou as the remote file tagFileName. host, when not empty,
    // replaces Host for this call; hash is sou's MD5 text, computed when
    // empty. sTrs asks first whether the server already holds the file and
    // tells on return whether it did. 0 when the server holds the whole file,
    // -9 without connection or when the conversation broke, -102 for every
    // other outcome.
    int32_t Send(const std::string& host, const std::string& userId, const std::string& tagFileName,
                 const std::string& hash, TStream& sou, bool& sTrs);

    const TSendFileEnvent& OnSendFile() const { return FOnSendFile; }
    void SetOnSendFile(TSendFileEnvent handler) { FOnSendFile = std::move(handler); }

private:
    int32_t SendStream(TRFClient& client, const std::string& tagFileName, bool& sTrs, TStream& sou,
                       const std::string& hash);
    // Puts every block from the map's first missing one on; the result code.
    int32_t SendBlocks(TRFClient& client, int32_t handle, int32_t blockSize, const TBitsEx& blockInfo,
                       TStream& sou);

    TSendFileEnvent FOnSendFile;
};

class TTcpGetFile;
// After each block received; runs on the worker thread.
using TGetFileEnvent = std::function<void(TTcpGetFile* sender, int64_t totalSize, int64_t size)>;

class TTcpGetFile : public TTcpTransBase {
public:
    TTcpGetFile(const std::string& host, int32_t port) : TTcpTransBase(host, port) {}

    // Clears an earlier stop request, then ReceiveFile.
    int32_t Get(const std::string& host, const std::string& userId, const std::string& souFileName,
                const std::string& tagFileName);
    // Downloads the remote file souFileName into the local file tagFileName
    // through its partial file, a new connection for each attempt, until an
    // attempt succeeds, a stop request comes, or RetryLimit attempts in a row
    // have failed (every received block starts the count anew while
    // OnGetFile is set). 0, -102 for a stop request, -21 when the completed
    // file failed its check, otherwise the last attempt's code (-9, or the
    // server's: -2 no such file, -101 not finished). A stop request made
    // before the call is honoured.
    int32_t ReceiveFile(const std::string& host, const std::string& userId, const std::string& souFileName,
                        const std::string& tagFileName);

    // Failed attempts of the running download.
    int32_t RetryCount() const { return FRetryCount; }
    int32_t RetryLimit() const { return FRetryLimit; }
    uint32_t RetryInterval() const { return FRetryInterval; }
    // Attempts in a row before giving up and the pause after a failed one.
    void SetRetryLimit(int32_t count, uint32_t intervalMs) {
        FRetryLimit = count;
        FRetryInterval = intervalMs;
    }

    const TGetFileEnvent& OnGetFile() const { return FOnGetFile; }
    void SetOnGetFile(TGetFileEnvent handler) { FOnGetFile = std::move(handler); }

private:
    // One attempt's conversation: open, fetch, close.
    int32_t ReceiveBlocks(TRFClient& client, const std::string& souFileName, const std::string& tagFileName);
    // Fetches every block the partial file lacks into it; the transfer file
    // is released (and so completed or recorded) before this returns.
    int32_t FetchBlocks(TRFClient& client, int32_t handle, int64_t size, const std::string& hash,
                        const std::string& tagFileName);

    TGetFileEnvent FOnGetFile;
    std::atomic<int32_t> FRetryCount{0};
    int32_t FRetryLimit = DefaultGetRetryCount;
    uint32_t FRetryInterval = DefaultGetRetryInterval;
};
