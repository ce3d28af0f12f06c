// The service side of the block-file protocol: answers "Create", "Open",
// "Close", "State", "Put" and "Get" on the remote files of each user. Files
// are kept by the ITransFileManager of the service registry; an IFileChecker
// there may refuse opens; a notification sink hears of created, opened,
// missing and finished files.
#pragma once

#include "foundation/registry/windsor_container.h"
#include "transfer/service/server_work.h"
#include "transfer/service/trans_file_manager.h"

#include <cstdint>
#include <memory>
#include <string>

// Result codes of the service.
enum : int32_t {
    SvcOk = 0,
    SvcCreateFailed = -1,   // "Create": the file manager could not create the file
    SvcUnknownHandle = -2,  // also "Open": no such file
    SvcUserRefused = -5,
    SvcUnknownCommand = -24,
    SvcBadFields = -36,     // missing or wrong fields, names that leave the user's folder
    SvcNotFinished = -101,
    SvcRefused = -103,      // "Open" refused by the file checker
};

class TFileService : public TSimpleStrServer {
public:
    // Resolves the file manager (Exception when the registry has none) and,
    // when the registry offers one, the file checker.
    explicit TFileService(IWindsorContainer& registry);
    ~TFileService() override;

    // The class reference under which the registry builds the service.
    static TClass ClassType();

    // FNotify is taken from the first notifySource that is given.
    void ProcessMessage(const std::shared_ptr<ICmdMessage>& message, const std::string& clientText, int32_t tag,
                        const std::shared_ptr<IFileTransNotify>& notifySource, TTcpConnection& connection) override;

    // True for every user.
    virtual bool CheckUser(const std::string& userId);
    // userId + "\" + name, or name alone for the empty user id.
    virtual std::string UserFileName(const std::string& userId, const std::string& name);
    // path without a leading userId (compared without regard to case) and the
    // one character after it; path unchanged otherwise.
    virtual std::string StripUserPath(const std::string& userId, const std::string& path);
    // The file checker's verdict (true refuses); false without a checker.
    virtual bool CheckFile(const std::string& userId, const std::string& fileName, std::string& value);

protected:
    int32_t DoCommand(const std::string& cmd, std::string& value, TTcpConnection& connection,
                      ISimpleStrCmdMsg& message, int32_t tag, const std::string& clientText) override;

private:
    int32_t DoCreate(const std::string& userId, std::string& value, const std::string& clientText);
    int32_t DoOpen(const std::string& userId, std::string& value, const std::string& clientText);
    int32_t DoClose(const std::string& userId, std::string& value, const std::string& clientText);
    int32_t DoState(std::string& value);
    int32_t DoPut(std::string& value, TTcpConnection& connection);
    int32_t DoGet(std::string& value, ISimpleStrCmdMsg& message);

    std::shared_ptr<ITransFileManager> FSvr;
    std::shared_ptr<IFileChecker> FFileChecker;
    std::shared_ptr<IFileTransNotify> FNotify;
};

// Registers TFileService under "FileService" for IServerWork, a new instance
// for every resolution. Programs that serve the protocol call it at start-up.
void RegisterFileService(IWindsorContainer& registry);
