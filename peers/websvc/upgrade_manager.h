// The reference upgrade manager: every command of the upgrade-manager client
// under "/OnLineUpgrade/Service/UpgradeManageSvr.assx/<command>", answered
// from an upgrade store (upgrade_store.h). Fields that the client encodes a
// second time are decoded once more here; file pieces travel as envelope
// code text. A client names files only as the manifest does: its names are
// looked up, never used as paths.
#pragma once

#include "peers/websvc/upgrade_store.h"

#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

inline constexpr const char* kUpgradeManagePath = "/OnLineUpgrade/Service/UpgradeManageSvr.assx";
// The largest piece one GetFileData answers, whatever a client asks for.
inline constexpr int32_t kMaxUpgradePiece = 4 * 1024 * 1024;

// Sees each request before it is answered (on one of the server's threads).
using TUpgradeRequestObserver = std::function<void(const httplib::Request&)>;
// Sends an XML answer with a status in the service's character set.
using TUpgradeXmlSender = std::function<void(httplib::Response&, int status, const std::string& xml)>;

// Registers the commands (GET and POST) on server.
void AddUpgradeManager(httplib::Server& server, std::shared_ptr<const TUpgradeStore> store,
                       TUpgradeRequestObserver observer, TUpgradeXmlSender send);
