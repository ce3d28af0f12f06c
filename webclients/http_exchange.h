// One HTTP exchange of a web command on libcurl: a form body out, the answer
// text back. Nothing is kept between exchanges.
#pragma once

#include "webclients/proxy_settings.h"

#include <cstdint>
#include <string>

// Limits of the transport, so that an exchange never waits for ever.
struct THttpLimits {
    int32_t ConnectTimeOutMs = 20000; // establishing the connection
    int32_t StallTimeOutMs = 30000;   // longest wait without a byte sent or received
};

struct THttpRequest {
    std::string Url;  // the command URL, UTF-8
    std::string Body; // the form body; empty sends a GET
    THttpLimits Limits;
    bool AnsiAnswer = false; // the answer is in code page 936, else UTF-8
    std::string Agent;       // user-agent text; empty sends none
    TProxySettings Proxy;    // Server empty: the environment's proxy settings apply
};

// Sends the request and returns the whole answer as UTF-8 text, whatever the
// HTTP status. The URL and the body go out in code page 936. A body is sent
// with "POST"; without one the request is a "GET" accepting "*/*". Both carry
// "Content-Type: application/x-www-form-urlencoded". Every failure (no
// handle, a URL that does not split, no connection, a time-out, a broken
// transfer) gives an empty answer; the first three are logged at debug
// level with their step and the transport's error text. Never throws.
// Safe to call from any thread at the same time.
std::string PostRequest(const THttpRequest& request);
