/*
 * Connects the client's socket to host and port under the connection's busy-call guard, so a
 * Disconnect from another thread can end the attempt, and turns every failure into an ETcpError
 * naming the address.
 */
#include "transfer/net/tcp_client.h"

void TTcpClient::Connect() {
    if (Connected()) throw ETcpError("Already connected");
    const std::string where = FHost + ":" + std::to_string(FPort);
    asio::ip::tcp::resolver resolver(IoContext());
    asio::ip::tcp::resolver::results_type endpoints;
    asio::error_code ec;
    endpoints = resolver.resolve(FHost, std::to_string(FPort), asio::ip::resolver_base::numeric_service, ec);
    if (ec) throw ETcpError("Could not resolve " + where + ": " + ec.message());

    // Bytes left in the buffers from an earlier connection must not mix with the new one.
    ResetBuffers();
    BeginCall(false);
    ec = RunWithDeadline(
        [&](auto handler) {
            asio::async_connect(Socket(), endpoints,
                                [handler](const asio::error_code& e, const asio::ip::tcp::endpoint&) { handler(e); });
        },
        FConnectTimeout);
    if (!ec) {
        // Commands are small and answered one at a time: send them at once.
        asio::error_code ignored;
        Socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    EndCall();
    if (ec) {
        CloseSocket();
        if (ec == asio::error::timed_out) throw ETcpError("Connect to " + where + " timed out");
        throw ETcpError("Could not connect to " + where + ": " + ec.message());
    }
    // A Disconnect that arrived during the attempt is applied by EndCall, which closes the
    // just-opened socket.
    if (!Connected()) throw ETcpError("Connect to " + where + " cancelled");
}
