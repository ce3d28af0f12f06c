// The proxy through which web commands go: what the settings name under
// "System\Net" of the registry store.
#pragma once

#include <cstdint>
#include <string>

struct TProxySettings {
    std::string Server;               // "ProxyServer"; empty: no proxy of our own
    int32_t Port = 8080;              // "ProxyPort"
    bool BasicAuthentication = false; // "ProxyAuth"
    std::string Username;             // "ProxyUsername"
    std::string Password;             // "ProxyPassword": never logged or shown
};

class TSysIniBase;

// Reads section "System\Net" of a settings store: "ProxyServer" (default
// empty), "ProxyPort" (8080), "ProxyAuth" (false), "ProxyUsername" and
// "ProxyPassword" (empty).
TProxySettings ReadProxySettings(TSysIniBase& store);
// The same from the running program's registry store.
TProxySettings ReadProxySettings();
