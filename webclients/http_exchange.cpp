/*
 * Carries one web command over HTTP with a fresh libcurl handle for each call; nothing is shared
 * between calls except libcurl's global setup. PostRequest converts the URL and body to code page
 * 936, splits and rebuilds the URL, and sets the transport options, headers, proxy and limits. It
 * then collects the answer in memory. A stall watcher on libcurl's progress callback ends a
 * transfer that stops moving. Failures in the opening steps are logged through FailedStep before
 * an empty answer is returned.
 */
#include "webclients/http_exchange.h"

#include "foundation/logging/log_utils.h"
#include "platform/codepage.h"
#include "webclients/service_url.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

void InitCurlOnce() {
    // curl_global_init is not thread-safe; every exchange passes here first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
    // Lets unique_ptr release both the easy handle and the header list with their libcurl
    // functions, so every early return frees them.
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;
using TCurlHeaders = std::unique_ptr<curl_slist, TCurlDeleter>;

size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // Returning the full size keeps the transfer going; libcurl treats any other count as an error
    // and ends the transfer.
    return size * count;
}

// Ends the exchange when neither direction has moved a byte for too long.
struct TStallWatch {
    std::chrono::milliseconds Limit;
    Clock::time_point LastMove = Clock::now();
    curl_off_t Down = 0, Up = 0;
};

// libcurl calls this repeatedly during the transfer with its byte totals, and any change restarts
// the clock. With a 30000 ms limit and totals unchanged for 31 s the result is 1, which makes
// libcurl abort the transfer; PostRequest then returns an empty answer.
int WatchStall(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* watch = static_cast<TStallWatch*>(user);
    const auto now = Clock::now();
    if (dlnow != watch->Down || ulnow != watch->Up) {
        watch->Down = dlnow;
        watch->Up = ulnow;
        watch->LastMove = now;
        return 0;
    }
    return now - watch->LastMove > watch->Limit ? 1 : 0;
}

// The step in which a failure happened, for the log; empty for failures
// during the transfer itself, which are not logged.
const char* FailedStep(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "HTTPOpenRequest";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return "InternetConnect";
    default:
        // Time-outs, aborts by the stall watcher and other transfer errors fall here and are not
        // logged.
        return "";
    }
}

void LogFailure(const char* step, const std::string& text) {
    TLogUtils::Debug("", step, text);
}

} // namespace

std::string PostRequest(const THttpRequest& request) {
    InitCurlOnce();
    // The conversion comes before the split, so the host and path are checked in code page 936,
    // while the log still shows the UTF-8 URL.
    const std::string url = Utf8ToAnsi(request.Url);
    const std::string body = Utf8ToAnsi(request.Body);

    TCurlHandle curl(curl_easy_init());
    if (!curl) {
        LogFailure("InternetOpen", curl_easy_strerror(CURLE_FAILED_INIT));
        return {};
    }
    TServiceUrl parts;
    if (!SplitServiceUrl(url, parts)) {
        LogFailure("InternetConnect", std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " + request.Url);
        return {};
    }

    CURL* h = curl.get();
    const std::string target = JoinServiceUrl(parts);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    // Only HTTP and HTTPS are accepted, for the first request and for each of up to 10 redirects.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Worker threads call this at the same time: no signals, and no
    // connection outlives its command.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.Limits.ConnectTimeOutMs));
    TStallWatch watch{std::chrono::milliseconds(request.Limits.StallTimeOutMs)};
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchStall);
    // watch lives on this stack frame until curl_easy_perform returns, which the callback's
    // pointer needs.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);

    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    // A form with a body accepts whatever comes; a command without one asks for */*.
    list = curl_slist_append(list, body.empty() ? "Accept: */*" : "Accept:");
    list = curl_slist_append(list, "Expect:");
    TCurlHeaders headers(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so body must stay alive through curl_easy_perform,
        // which it does as a local of this function.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (!request.Agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.Agent.c_str());

    const TProxySettings& proxy = request.Proxy;
    if (!proxy.Server.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.Server.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
        if (proxy.BasicAuthentication) {
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.Username.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
        }
    }

    std::string answer;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectAnswer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    // The error buffer can hold a more detailed text than curl_easy_strerror; when libcurl leaves
    // it empty, the generic text is logged instead.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A cut-off answer is no answer: half an XML document must not be read.
        if (const char* step = FailedStep(code); *step)
            LogFailure(step, *errorText ? errorText : curl_easy_strerror(code));
        return {};
    }
    // Only answers marked as code page 936 are converted; the others are returned as received.
    return request.AnsiAnswer ? AnsiToUtf8(answer) : answer;
}
