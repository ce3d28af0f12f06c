// Services that answer one text command message at a time on a connection:
// the interface the server loop talks to, and the base class that splits a
// message into its command word and value and hands them to DoCommand.
#pragma once

#include "foundation/registry/interfaced.h"
#include "transfer/cmd_message.h"
#include "transfer/net/tcp_connection.h"
#include "transfer/trans_file.h"

#include <cstdint>
#include <memory>
#include <string>

class IServerWork : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IServerWork";
    static constexpr TGUID IID = {0x1A6D3233, 0xCED7, 0x4A95, {0x8E, 0x54, 0xF9, 0x61, 0xC7, 0xBC, 0xD5, 0x85}};

    // A new, empty message for the server loop to fill with ReadCommand.
    virtual std::shared_ptr<ICmdMessage> CreateMessage() = 0;
    // Handles one command read into message; on return the message holds the
    // reply (code, value text and, where a reply has one, its payload) ready
    // for WriteResult. clientText is passed on unchanged into notifications;
    // notifySource is offered as the notification sink; connection is the
    // reading side of the client's connection (payloads that follow a
    // command line are read from it). Runs on the connection's thread.
    virtual void ProcessMessage(const std::shared_ptr<ICmdMessage>& message, const std::string& clientText,
                                int32_t tag, const std::shared_ptr<IFileTransNotify>& notifySource,
                                TTcpConnection& connection) = 0;
};

class TSimpleStrServer : public IServerWork {
public:
    std::shared_ptr<ICmdMessage> CreateMessage() override;
    // Calls DoCommand with the message's word and value, then stores the code
    // it returned and the value it left in the message.
    void ProcessMessage(const std::shared_ptr<ICmdMessage>& message, const std::string& clientText, int32_t tag,
                        const std::shared_ptr<IFileTransNotify>& notifySource, TTcpConnection& connection) override;

protected:
    // The code of one command; value is the argument text on entry and the
    // reply's value text on return. The base answers 0 and keeps the value.
    virtual int32_t DoCommand(const std::string& cmd, std::string& value, TTcpConnection& connection,
                              ISimpleStrCmdMsg& message, int32_t tag, const std::string& clientText);
};
