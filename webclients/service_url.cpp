/*
 * Splits a command URL into scheme, host, port and path, and rebuilds it with the path escaped for
 * PostRequest.
 */
#include "webclients/service_url.h"

#include "platform/ascii.h"
#include "webclients/form_body.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

bool ParsePort(const std::string& text, int& port) {
    // Text longer than five digits is refused before any arithmetic, so value stays far below
    // int's range: "8080" passes, while "65536" and "0" fail the range test.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

} // namespace

bool SplitServiceUrl(const std::string& url, TServiceUrl& parts) {
    std::string rest = url;
    parts.Secure = false;
    if (Lower(rest).find("http://") != std::string::npos) {
        rest.erase(0, 7);
    }
    if (Lower(rest).find("https://") != std::string::npos) {
        rest.erase(0, 8);
        parts.Secure = true;
    }

    const size_t slash = rest.find('/');
    std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
    parts.ObjectPath = slash == std::string::npos ? "/" : rest.substr(slash);

    // The port separator of "[v6]:port" is the colon after the bracket.
    const size_t bracket = host.rfind(']');
    // For "[::1]:81" the search starts at the bracket and finds the colon before "81"; "[::1]"
    // alone has no colon after the bracket and gets the default port.
    const size_t colon = host.find(':', bracket == std::string::npos ? 0 : bracket);
    if (colon != std::string::npos) {
        if (!ParsePort(host.substr(colon + 1), parts.Port)) return false;
        host.erase(colon);
    } else {
        parts.Port = parts.Secure ? 443 : 80;
    }
    parts.Host = host;
    return !parts.Host.empty();
}

std::string JoinServiceUrl(const TServiceUrl& parts) {
    const std::string path = PercentEscape(parts.ObjectPath, [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
    return (parts.Secure ? "https://" : "http://") + parts.Host + ":" + std::to_string(parts.Port) + path;
}
