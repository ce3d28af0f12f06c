// The conversion server as one object: the service registry with the file
// service, the store, the per-connection file managers and the conversion
// step, and a TCP server whose connections each run the file service.
#pragma once

#include "foundation/registry/windsor_container.h"
#include "peers/convd/conversion.h"
#include "peers/convd/user_file_store.h"
#include "transfer/net/tcp_server.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct TConvdOptions {
    std::string Listen = "127.0.0.1";
    uint16_t Port = 8091;
    std::string Root;
    std::string Converter;                 // empty: the built-in pass-through
    std::chrono::milliseconds ConvertDelay{0};
    uint32_t IdleSeconds = 300;            // idle handles and silent connections end after this
};

class TConvdServer {
public:
    // Builds the registry (its own, so that several servers can run in one
    // test process) and starts listening; ETcpError when the port is taken.
    explicit TConvdServer(const TConvdOptions& options);
    ~TConvdServer(); // Stop

    uint16_t Port() const { return FServer.Port(); }
    TConversion& Conversion() { return *FConversion; }
    TUserFileStore& Store() { return *FStore; }
    size_t ConnectionCount() { return FServer.ConnectionCount(); }
    // Stops accepting, ends every connection, then the conversion worker.
    void Stop();

private:
    void Serve(TTcpConnection& connection);

    TConvdOptions FOptions;
    // The file checker's class reference: it hands out this server's
    // conversion step. Declared before the registry, which refers to it.
    TClassInfo FCheckerClass;
    std::shared_ptr<TWindsorContainer> FRegistry;
    std::shared_ptr<TUserFileStore> FStore;
    std::shared_ptr<TConversion> FConversion;
    TTcpServer FServer;
};
