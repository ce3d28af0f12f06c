// The parts of a command URL that a request needs: whether it is secure,
// the host, the port and the object path on that host.
#pragma once

#include <string>

struct TServiceUrl {
    bool Secure = false;
    std::string Host;
    int Port = 80;
    std::string ObjectPath = "/";
};

// Splits a command URL ("http://host:port/path/Command"). A URL that begins
// with neither "http://" nor "https://" is taken as plain HTTP. The port comes
// only from the host part, never from the path; without one it is 443 for a
// secure URL and 80 for a plain one. An IPv6 host keeps its brackets
// ("[::1]"). False when the host is empty or the port text is not a port number.
bool SplitServiceUrl(const std::string& url, TServiceUrl& parts);

// The URL that the request goes to, rebuilt from the parts. Blanks, control
// characters and bytes above 0x7E in the path are written as "%XX", so that
// a path that a browser would accept is accepted here too.
std::string JoinServiceUrl(const TServiceUrl& parts);
