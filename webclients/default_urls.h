// The built-in defaults of the web service settings of section "System", so
// that a fresh installation works against the reference services started on
// this machine (vexdraw-websvc on port 8080, vexdraw-convd on 8091).
#pragma once

// "SvrManUrl": the service manager.
inline constexpr const char* kDefaultSvrManUrl = "http://127.0.0.1:8080/Gen/Service/SvrMan.assx";
// "Host": the conversion server when the service manager gives none.
inline constexpr const char* kDefaultConvHost = "127.0.0.1";
// "T3HelpUrl": the hint panel's help page.
inline constexpr const char* kDefaultT3HelpUrl = "http://127.0.0.1:8080/CorvalenWeb/T3Help/T3HintInfo.Html";
// "OnLineUpgradeUrl" (registry store): the upgrade manager, by release.
inline constexpr const char* kDefaultOnLineUpgradeUrl =
    "http://127.0.0.1:8080/OnLineUpgrade/Service/UpgradeManageSvr.assx";
inline constexpr const char* kDefaultOnLineUpgradeUrl11 =
    "http://localhost:8080/OnLineUpgrade/Service/UpgradeManageSvr.assx";
