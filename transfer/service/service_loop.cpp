/*
 * Runs the read–process–reply cycle of one connection. Each line is parsed into a fresh message
 * from the service and processed. Then either that message or a bare failure reply is written
 * back. Connection errors leave the loop by propagating; other handling errors are logged and
 * answered with a code.
 */
#include "transfer/service/service_loop.h"

#include "foundation/logging/log_utils.h"
#include "foundation/packets/kv_exception.h"
#include "transfer/service/file_service.h"

namespace {

void SendReply(TTcpConnection& connection, ICmdMessage& message) {
    TMemoryStream reply;
    message.WriteResult(reply);
    // The reply is serialized into memory first so that it goes out as a single write.
    connection.Write(reply.Memory(), static_cast<size_t>(reply.Size()));
}

} // namespace

void ServeConnection(TTcpConnection& connection, IServerWork& service, const std::string& clientText,
                     const std::shared_ptr<IFileTransNotify>& notify) {
    for (;;) {
        std::string line;
        try {
            line = connection.ReadLn();
        } catch (const ETcpClosed&) {
            return; // the client went away between commands
        }
        // A timed-out read returns normally instead of raising, so the flag must be checked
        // separately.
        if (connection.ReadLnTimedOut()) return;

        TMemoryStream command;
        command.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
        command.SetPosition(0);
        auto message = service.CreateMessage();
        message->ReadCommand(command);
        int32_t failure = 0;
        try {
            service.ProcessMessage(message, clientText, 0, notify, connection);
        } catch (const ETcpError&) {
            // Kept ahead of the general handlers below, so that a broken connection ends the loop
            // instead of being answered with a failure code.
            throw; // the connection is out of step or gone
        } catch (const KvException& e) {
            TLogUtils::Error(clientText, line, e.what());
            failure = SvcBadFields;
        } catch (const std::exception& e) {
            TLogUtils::Error(clientText, line, e.what());
            failure = SvcCreateFailed;
        }
        if (failure != 0) {
            // A new message is used so that nothing the failed command left in its message goes
            // into the reply; only the code is set.
            auto reply = service.CreateMessage();
            reply->SetResCode(failure);
            SendReply(connection, *reply);
        } else {
            SendReply(connection, *message);
        }
    }
}
