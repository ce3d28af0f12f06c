/*
 * Builds one conversion server. The constructor fills a private registry with the user file store
 * (singleton), a per-connection file manager (transient) and the file service, then resolves the
 * store, creates the conversion step over it, and registers that same conversion object as the
 * file checker before it listens. Each accepted connection is handed to Serve, which resolves a
 * new file service for it. Stop ends the TCP server first and the conversion worker after it.
 */
#include "peers/convd/convd_server.h"

#include "foundation/logging/log_utils.h"
#include "peers/convd/trans_file_manager.h"
#include "transfer/service/file_service.h"
#include "transfer/service/service_loop.h"

TConvdServer::TConvdServer(const TConvdOptions& options)
    : FOptions(options), FRegistry(std::make_shared<TWindsorContainer>()),
      FServer([this](TTcpConnection& c) { Serve(c); }) {
    // The store gets the root folder and the idle timeout as its construction arguments.
    FRegistry->AddComponent("UserFileStore", InterfaceTypeOf<TUserFileStore>(), TUserFileStore::ClassType(),
                            lsSingleton, {FOptions.Root, static_cast<int32_t>(FOptions.IdleSeconds)});
    FRegistry->AddComponent("TransFileManager", InterfaceTypeOf<ITransFileManager>(),
                            TConnTransFileManager::ClassType(), lsTransient);
    RegisterFileService(*FRegistry);

    // Resolved once here, so the conversion step works on the registry's singleton store.
    FStore = FRegistry->ResolveAs<TUserFileStore>();
    FConversion = std::make_shared<TConversion>(
        FStore, FOptions.Converter.empty() ? TConverter(PassThroughConverter) : ExternalConverter(FOptions.Converter),
        FOptions.ConvertDelay);
    // The factory builds nothing: it hands out this server's existing conversion object, which the
    // lambda keeps alive through its shared_ptr copy.
    FCheckerClass = TClassInfo{"TConversion", {}, [conversion = FConversion](IWindsorContainer&) {
                                   return std::static_pointer_cast<IInterface>(
                                       std::static_pointer_cast<IFileChecker>(conversion));
                               }};
    FRegistry->AddComponent("FileChecker", InterfaceTypeOf<IFileChecker>(), &FCheckerClass, lsSingleton);
    // Listening starts only once every component is registered.
    FServer.Listen(FOptions.Listen, FOptions.Port);
}

TConvdServer::~TConvdServer() {
    Stop();
}

void TConvdServer::Stop() {
    // Connections end before the worker is joined, so that no connection is still running while
    // the conversion step stops.
    FServer.Stop();
    FConversion->Stop();
}

void TConvdServer::Serve(TTcpConnection& connection) {
    const std::string client = connection.PeerText();
    try {
        // A new service, and with it a new file manager, for every connection:
        // handles belong to the connection that received them.
        auto service = FRegistry->ResolveAs<IServerWork>("FileService");
        if (!service) return;
        // The timeout is in milliseconds: the default 300 seconds gives 300000.
        connection.SetReadTimeout(static_cast<int>(FOptions.IdleSeconds * 1000));
        ServeConnection(connection, *service, client, FConversion);
    } catch (const std::exception& e) {
        TLogUtils::Info(client, "Connection", e.what());
    }
}
