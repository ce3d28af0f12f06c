/*
 * Serves file commands whose value starts with a user id field. The command name is matched
 * without regard to case, and the reply is written back into value together with a result code.
 * "Create" and "Open" obtain a handle from the file manager, which "Close", "State", "Put" and
 * "Get" then name. Remote names are stored under the user id. "Put" reads its block payload from
 * the connection after the command, and "Get" fills the message's binary data. The notification
 * sink, taken at the first ProcessMessage that offers one, hears of creates, opens, missing files
 * and finished files.
 */
#include "transfer/service/file_service.h"

#include "platform/ascii.h"
#include "platform/errors.h"
#include "transfer/net/fields.h"
#include "transfer/service/remote_names.h"
#include "foundation/logging/log_utils.h"

#include <algorithm>

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

// Reads and drops count payload bytes, so that the connection stays in step
// without holding a payload that will not be used.
void SkipPayload(TTcpConnection& connection, int64_t count) {
    // The payload is consumed in pieces of at most 64 KiB; for example, 100000 bytes are read as
    // 65536 and then 34464.
    char buffer[65536];
    while (count > 0) {
        const auto n = static_cast<size_t>(std::min<int64_t>(count, sizeof buffer));
        // A time-out or close raises here and ends the skip with that exception.
        connection.ReadBytes(buffer, n);
        count -= static_cast<int64_t>(n);
    }
}

} // namespace

TFileService::TFileService(IWindsorContainer& registry) {
    FSvr = registry.ResolveAs<ITransFileManager>();
    // The file manager is required; without a checker FFileChecker stays null and CheckFile
    // answers false.
    if (!FSvr) throw Exception("No ITransFileManager is registered");
    if (registry.HasServiceOf<IFileChecker>()) FFileChecker = registry.ResolveAs<IFileChecker>();
}

TFileService::~TFileService() = default;

TClass TFileService::ClassType() {
    static const TClassInfo info{
        "TFileService",
        {{"TFileService", {}, false,
          [](IWindsorContainer& registry, const std::vector<TValue>&) {
              return std::make_shared<TFileService>(registry);
          }}},
        [](IWindsorContainer& registry) { return std::make_shared<TFileService>(registry); }};
    return &info;
}

void RegisterFileService(IWindsorContainer& registry) {
    registry.AddComponent("FileService", InterfaceTypeOf<IServerWork>(), TFileService::ClassType(), lsTransient);
}

void TFileService::ProcessMessage(const std::shared_ptr<ICmdMessage>& message, const std::string& clientText,
                                  int32_t tag, const std::shared_ptr<IFileTransNotify>& notifySource,
                                  TTcpConnection& connection) {
    // Only the first non-null source is kept; later ones are ignored.
    if (!FNotify && notifySource) FNotify = notifySource;
    TSimpleStrServer::ProcessMessage(message, clientText, tag, notifySource, connection);
}

bool TFileService::CheckUser(const std::string&) {
    return true;
}

std::string TFileService::UserFileName(const std::string& userId, const std::string& name) {
    // For example, user "u1" and name "a.txt" give "u1\a.txt".
    return userId.empty() ? name : userId + "\\" + name;
}

std::string TFileService::StripUserPath(const std::string& userId, const std::string& path) {
    // For example, with user "u1", "U1\a.txt" gives "a.txt", and "u1" alone gives the empty
    // string.
    if (!userId.empty() && path.size() >= userId.size() && SameText(path.substr(0, userId.size()), userId))
        return path.substr(std::min(path.size(), userId.size() + 1));
    return path;
}

bool TFileService::CheckFile(const std::string& userId, const std::string& fileName, std::string& value) {
    return FFileChecker ? FFileChecker->CheckOpen(userId, fileName, value) : false;
}

int32_t TFileService::DoCommand(const std::string& cmd, std::string& value, TTcpConnection& connection,
                                ISimpleStrCmdMsg& message, int32_t, const std::string& clientText) {
    std::string args = value;
    const std::string userId = TrimBlanks(TakeField(args));
    value = TrimBlanks(args);
    // The message is cleared so that no reply carries binary data from an earlier command; only
    // "Get" fills it.
    message.Clear();
    // A refused user gets SvcUserRefused before any command runs.
    if (!CheckUser(userId)) return SvcUserRefused;
    if (SameText(cmd, "Create")) return DoCreate(userId, value, clientText);
    if (SameText(cmd, "Open")) return DoOpen(userId, value, clientText);
    if (SameText(cmd, "Close")) return DoClose(userId, value, clientText);
    if (SameText(cmd, "State")) return DoState(value);
    if (SameText(cmd, "Put")) return DoPut(value, connection);
    if (SameText(cmd, "Get")) return DoGet(value, message);
    // An unknown command replies with an empty value.
    value.clear();
    return SvcUnknownCommand;
}

int32_t TFileService::DoCreate(const std::string& userId, std::string& value, const std::string& clientText) {
    std::string args = value;
    value.clear();
    // The fields are size, hash and block size; everything left after them is the name.
    const int64_t size = FieldToInt64(TakeField(args), -1);
    // The hash is lowered so that its stored form does not depend on the client's letter case.
    const std::string hash = LowerAscii(TrimBlanks(TakeField(args)));
    // Read as a 64-bit number and used as a 32-bit one.
    const auto blockSize = static_cast<int32_t>(FieldToInt64(TakeField(args), -1));
    const std::string name = TrimBlanks(args);
    // Missing number fields parse as -1 and are rejected here.
    if (size <= 0 || blockSize <= 0 || hash.empty() || name.empty()) return SvcBadFields;
    if (!IsSafeRemoteName(userId, name)) return SvcBadFields;

    // A handle of 0 means the manager could not create the file.
    const int32_t handle = FSvr->CreateTransFile(UserFileName(userId, name), hash, size, blockSize);
    if (handle == 0) return SvcCreateFailed;
    auto file = FSvr->GetTransFile(handle);
    if (!file) return SvcCreateFailed;
    value = std::to_string(handle) + "," + std::to_string(file->GetBlockSize()) + "," + file->GetBlockInfo().ToString();
    if (FNotify) FNotify->Notify(FileAction_Create, clientText, userId, file->GetFileName());
    return SvcOk;
}

int32_t TFileService::DoOpen(const std::string& userId, std::string& value, const std::string& clientText) {
    const std::string name = TrimBlanks(value);
    value.clear();
    if (name.empty() || !IsSafeRemoteName(userId, name)) return SvcBadFields;

    // When the checker refuses, whatever it put into value becomes the reply.
    if (CheckFile(userId, name, value)) {
        if (FNotify) FNotify->Notify(FileAction_Open, clientText, userId, name);
        return SvcRefused;
    }
    const std::string fileName = UserFileName(userId, name);
    int32_t code = SvcOk;
    const int32_t handle = FSvr->OpenTransFile(fileName);
    if (handle == 0) {
        if (FNotify) {
            try {
                // A failing notification is logged, but the reply still goes out.
                FNotify->Notify(FileAction_OpenNotFind, clientText, userId, fileName);
            } catch (const std::exception&) {
                TLogUtils::Error(userId, "FileAction_OpenNotFind", fileName);
            }
        }
        code = SvcUnknownHandle;
    } else if (auto file = FSvr->GetTransFile(handle); file && file->GetFinished()) {
        value = std::to_string(handle) + "," + std::to_string(file->GetSize()) + "," + file->GetHash();
    } else {
        code = SvcNotFinished; // the handle stays open until its "Close"
    }
    // This open notification is sent for every open that gets past the checker, so a missing file
    // produces both notifications.
    if (FNotify) FNotify->Notify(FileAction_Open, clientText, userId, fileName);
    return code;
}

int32_t TFileService::DoClose(const std::string& userId, std::string& value, const std::string& clientText) {
    std::string args = value;
    value.clear();
    const int32_t handle = FieldToInt(TakeField(args), -1);
    if (handle <= 0) return SvcBadFields;
    auto file = FSvr->GetTransFile(handle);
    if (!file) return SvcUnknownHandle;
    const bool finished = file->GetFinished();
    std::vector<std::string> finishedList;
    // The list is fetched while the handle is still open, because CloseTransFile ends it.
    if (finished && FNotify) finishedList = FSvr->GetFinishedList(handle);
    value = finished ? "1" : "0";
    file.reset();
    FSvr->CloseTransFile(handle);
    for (const auto& entry : finishedList) {
        std::string path = entry;
        // Each entry starts with a tag field; the user prefix is stripped from the rest before the
        // notification.
        const std::string tag = TakeField(path);
        const std::string text = tag + "," + StripUserPath(userId, path);
        try {
            // FinishedList is only filled when FNotify is set, so FNotify is not null here.
            FNotify->Notify(FileAction_Finished, clientText, userId, text);
        } catch (const std::exception&) {
            TLogUtils::Error(userId, "FileAction_Finished", text);
        }
    }
    return SvcOk;
}

int32_t TFileService::DoState(std::string& value) {
    std::string args = value;
    value.clear();
    const int32_t handle = FieldToInt(TakeField(args), -1);
    if (handle <= 0) return SvcBadFields;
    auto file = FSvr->GetTransFile(handle);
    if (!file) return SvcUnknownHandle;
    // The reply is the size, the hash and the block info.
    value = std::to_string(file->GetSize()) + "," + file->GetHash() + "," + file->GetBlockInfo().ToString();
    return SvcOk;
}

int32_t TFileService::DoPut(std::string& value, TTcpConnection& connection) {
    std::string args = value;
    value.clear();
    const int32_t handle = FieldToInt(TakeField(args), -1);
    const int32_t blockNo = FieldToInt(TakeField(args), -1);
    const int32_t count = FieldToInt(TakeField(args), -1);
    // Block 0 is valid, and the payload must hold at least one byte.
    if (handle <= 0 || blockNo < 0 || count <= 0) return SvcBadFields;

    // The payload is read whatever the handle, so that the connection stays in
    // step; it is only kept when it can be a block of the file, which keeps a
    // client from making the server hold an arbitrary count in memory.
    auto file = FSvr->GetTransFile(handle);
    // For example, with a block size of 65536 and a count of 70000, the bytes are skipped and
    // SvcBadFields is returned.
    if (!file || count > file->GetBlockSize()) {
        SkipPayload(connection, count);
        return file ? SvcBadFields : SvcUnknownHandle;
    }
    TMemoryStream block;
    connection.ReadStream(block, count);
    // The stream is rewound so that WriteBlock reads the block from its first byte.
    block.SetPosition(0);
    // WriteBlock's result goes into the reply, while the code stays SvcOk.
    value = std::to_string(file->WriteBlock(blockNo, block));
    return SvcOk;
}

int32_t TFileService::DoGet(std::string& value, ISimpleStrCmdMsg& message) {
    std::string args = value;
    value.clear();
    const int32_t handle = FieldToInt(TakeField(args), -1);
    const int64_t start = FieldToInt64(TakeField(args), -1);
    const int32_t size = FieldToInt(TakeField(args), -1);
    if (handle < 1 || start < 0 || size < 1) return SvcBadFields;
    auto file = FSvr->GetTransFile(handle);
    if (!file) return SvcUnknownHandle;
    TMemoryStream& data = message.GetBinData();
    // The data is cleared so that the reply carries only the bytes ReadData adds, and value gets
    // ReadData's result.
    data.Clear();
    value = std::to_string(file->ReadData(data, start, size));
    return SvcOk;
}
