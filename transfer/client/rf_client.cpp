/*
 * Each operation builds one command line from a keyword, the user id and comma-separated
 * arguments, sends it through Exchange and reads one reply line back. TakeResultCode splits off
 * the code, and the value text is then taken apart field by field. Out-values are reset before
 * anything is sent, so any failure leaves them at their reset values.
 */
#include "transfer/client/rf_client.h"

#include "transfer/cmd_message.h"
#include "transfer/net/fields.h"

namespace {

// The answer the service gives to a field it cannot take.
constexpr int32_t BadFields = -36;

} // namespace

TRFClient::TRFClient(const std::string& userId, TTcpConnection& tcpClient) : FTcpClient(tcpClient), FUserId(userId) {}

// The buffer gathers line and payload so SendNow sends them together; cancelling it on any
// exception keeps a half-built command from being put in front of the next one.
std::string TRFClient::Exchange(const std::string& line, const std::vector<uint8_t>* data) {
    FTcpClient.OpenWriteBuffer();
    try {
        FTcpClient.Write(line + "\r\n");
        if (data) FTcpClient.Write(data->data(), data->size());
        FTcpClient.CloseWriteBuffer();
    } catch (...) {
        FTcpClient.CancelWriteBuffer();
        throw;
    }
    return FTcpClient.ReadLn();
}

// Example: "0 5,131072,..." gives 0 and leaves "5,131072,..." in reply; the empty line of a
// time-out gives -1.
int32_t TRFClient::TakeResultCode(std::string& reply) {
    TReplyLine parsed = ParseReplyLine(std::move(reply));
    reply = std::move(parsed.Value);
    return parsed.ResCode;
}

int32_t TRFClient::CreateFile(const std::string& fileName, int64_t size, const std::string& hash, int32_t& handle,
                              int32_t& blockSize, TBitsEx& blockInfo) {
    handle = 0;
    blockSize = 0;
    blockInfo.Clear();
    // Checked before sending, because a CR or LF in a name would end the command line early.
    if (HasLineBreak(fileName) || HasLineBreak(hash)) return BadFields;
    std::string reply = Exchange("Create " + FUserId + "," + std::to_string(size) + "," + hash + "," +
                                 std::to_string(FBlockSize) + "," + fileName);
    const int32_t code = TakeResultCode(reply);
    if (code != 0) return code;
    // The value is "handle,blockSize,map text"; a missing or non-numeric field gives -1 for the
    // handle and 0 for the block size, and whatever follows the second comma becomes the map.
    handle = FieldToInt(TakeField(reply), -1);
    blockSize = FieldToInt(TakeField(reply), 0);
    blockInfo.FromString(reply);
    return code;
}

int32_t TRFClient::OpenFile(const std::string& fileName, int32_t& handle, int64_t& size, std::string& hash) {
    handle = 0;
    size = 0;
    hash.clear();
    if (HasLineBreak(fileName)) return BadFields;
    std::string reply = Exchange("Open " + FUserId + "," + fileName);
    const int32_t code = TakeResultCode(reply);
    if (code != 0) return code;
    handle = FieldToInt(TakeField(reply), -1);
    size = FieldToInt64(TakeField(reply), 0);
    // Everything after the second comma, trimmed, is the MD5 text.
    hash = TrimBlanks(reply);
    return code;
}

int32_t TRFClient::CloseFile(int32_t handle, bool& finished) {
    finished = false;
    std::string reply = Exchange("Close " + FUserId + "," + std::to_string(handle));
    const int32_t code = TakeResultCode(reply);
    // Only the exact value "1", blanks trimmed, counts as finished.
    if (code == 0) finished = TrimBlanks(reply) == "1";
    return code;
}

int32_t TRFClient::PutBlock(int32_t handle, int32_t blockNo, const std::vector<uint8_t>& data) {
    // The byte count in the line tells the server how many payload bytes follow the CR LF.
    std::string reply = Exchange("Put " + FUserId + "," + std::to_string(handle) + "," + std::to_string(blockNo) +
                                     "," + std::to_string(data.size()),
                                 &data);
    return TakeResultCode(reply);
}

int32_t TRFClient::GetDataStream(int32_t handle, int64_t start, int64_t size, TStream& stream) {
    std::string reply = Exchange("Get " + FUserId + "," + std::to_string(handle) + "," + std::to_string(start) + "," +
                                 std::to_string(size));
    const int32_t code = TakeResultCode(reply);
    if (code != 0) return code;
    // The value's first field counts the bytes after the line. They are stored
    // as they arrive, so a reply that announces more than it sends costs no
    // more memory than what really came.
    const int64_t n = FieldToInt64(TakeField(reply), 0);
    stream.SetPosition(0);
    if (n > 0) FTcpClient.ReadStream(stream, n);
    // Truncating at the position drops older content past the received bytes; a count of 0 leaves
    // an empty stream.
    stream.SetSize(stream.Position());
    return code;
}

int32_t TRFClient::GetData(int32_t handle, int64_t start, int64_t size, std::vector<uint8_t>& data) {
    TMemoryStream received;
    const int32_t code = GetDataStream(handle, start, size, received);
    // data takes the received bytes only on success and is left as it was otherwise.
    if (code == 0) data = received.TakeBytes();
    return code;
}

int32_t TRFClient::GetState(int32_t handle, int64_t& size, std::string& hash, TBitsEx& blockInfo) {
    size = 0;
    hash.clear();
    blockInfo.Clear();
    std::string reply = Exchange("State " + FUserId + "," + std::to_string(handle));
    const int32_t code = TakeResultCode(reply);
    if (code != 0) return code;
    // The value is "size,hash,map text"; a size that is not a number becomes -1 here, not 0.
    size = FieldToInt64(TakeField(reply), -1);
    hash = TrimBlanks(TakeField(reply));
    blockInfo.FromString(reply);
    return code;
}
