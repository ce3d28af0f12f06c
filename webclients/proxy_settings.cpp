/*
 * Reads the proxy settings from a settings store, either a store that is passed in or the
 * program's registry store.
 */
#include "webclients/proxy_settings.h"

#include "settings/sys_ini.h"

namespace {
const char* const kNetSection = "System\\Net";
}

TProxySettings ReadProxySettings(TSysIniBase& store) {
    TProxySettings proxy;
    proxy.Server = store.ReadString(kNetSection, "ProxyServer", "");
    proxy.Port = store.ReadInteger(kNetSection, "ProxyPort", 8080);
    proxy.BasicAuthentication = store.ReadBoolean(kNetSection, "ProxyAuth", false);
    proxy.Username = store.ReadString(kNetSection, "ProxyUsername", "");
    proxy.Password = store.ReadString(kNetSection, "ProxyPassword", "");
    return proxy;
}

TProxySettings ReadProxySettings() {
    // A store is opened for this one read, so each call reads the current values again.
    TRegSysIni store;
    return ReadProxySettings(store);
}
