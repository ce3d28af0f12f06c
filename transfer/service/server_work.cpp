/*
 * Base command service: it unpacks a simple string command message, runs DoCommand, and writes the
 * returned code and value back into the same message as the reply.
 */
#include "transfer/service/server_work.h"

#include "platform/errors.h"

std::shared_ptr<ICmdMessage> TSimpleStrServer::CreateMessage() {
    return TSimpleStrCmdMsg::Create();
}

void TSimpleStrServer::ProcessMessage(const std::shared_ptr<ICmdMessage>& message, const std::string& clientText,
                                      int32_t tag, const std::shared_ptr<IFileTransNotify>&,
                                      TTcpConnection& connection) {
    auto msg = std::dynamic_pointer_cast<ISimpleStrCmdMsg>(message);
    // Only messages of the simple string kind carry the word and value read below.
    if (!msg) throw EInvalidCast();
    const std::string cmd = msg->GetCmd();
    std::string value = msg->GetValue();
    // value is passed by reference, so whatever DoCommand leaves in it becomes the reply's value
    // text.
    const int32_t code = DoCommand(cmd, value, connection, *msg, tag, clientText);
    msg->SetResCode(code);
    msg->SetValue(value);
}

int32_t TSimpleStrServer::DoCommand(const std::string&, std::string&, TTcpConnection&, ISimpleStrCmdMsg&, int32_t,
                                    const std::string&) {
    return 0;
}
