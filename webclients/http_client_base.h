// The common base of the program's web service clients: commands sent as
// HTML forms to "<service URL>/<command>", answers read as XML.
#pragma once

#include "foundation/packets/data_packet.h"
#include "foundation/registry/interfaced.h"
#include "foundation/text/string_list.h"
#include "webclients/http_exchange.h"
#include "webclients/proxy_settings.h"

#include <cstdint>
#include <string>

class IAppHttpClient : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IAppHttpClient";
    static constexpr TGUID IID = {0x2BA1E302, 0x6D98, 0x405A, {0x9E, 0x32, 0x18, 0xB1, 0xF1, 0xD5, 0xC9, 0x1F}};

    // The service's version text; empty when the service cannot be reached.
    // A service error record raises Exception("Code\r\nMsg").
    virtual std::string GetVersion() = 0;
};

// Fields are set at construction and only read afterwards, so one client
// may serve several threads at once: every command makes its own exchange.
class THttpClientbase : public virtual IAppHttpClient {
public:
    // The service URL gets a trailing "/" when it has none. A time-out below
    // 1 ms is none. The proxy comes from the registry store's "System\Net".
    // Release 1.0.0.11 always keeps a time-out of 10000 ms and never applies it.
    explicit THttpClientbase(const std::string& svr);
    THttpClientbase(const std::string& svr, int32_t timeout);
    // The same with the proxy given instead of read.
    THttpClientbase(const std::string& svr, int32_t timeout, const TProxySettings& proxy);

    const std::string& SvrUrl() const { return FSvrUrl; }
    int32_t TimeOut() const { return FTimeOut; }
    const std::string& Agent() const { return FAgent; }
    void SetAgent(const std::string& v) { FAgent = v; }
    // Character set of answers: "gbk" or "gb2312" (any letter case) read them
    // in code page 936, anything else as UTF-8. Release 1.0.0.11 always reads
    // code page 936.
    const std::string& Encoding() const { return FEncoding; }
    void SetEncoding(const std::string& v) { FEncoding = v; }
    // The limits used where the client's own time-out does not apply: with
    // no time-out, and always in release 1.0.0.11.
    const THttpLimits& TransportLimits() const { return FLimits; }
    void SetTransportLimits(const THttpLimits& v) { FLimits = v; }

    // The exchange that SendCommand makes for a command.
    THttpRequest CommandRequest(const std::string& meth, const TStrings* postdata) const;

    // Sends meth with the parameter lines ("name=value", values unescaped;
    // none for nullptr). 0 when an answer arrived, -1 when none did or it is
    // an HTML page ("<html>" at its start in any letter case; release
    // 1.0.0.11 fails on an empty answer only). ans holds the answer text
    // either way, empty when nothing arrived. Never throws.
    int32_t SendCommand(const std::string& meth, const TStrings* postdata, std::string& ans) const;

    std::string GetVersion() override;

protected:
    // Read an answer as XML and decode its top-level element of the expected
    // name (letter case ignored). A top-level "Error_Result" (exact case)
    // raises Exception with its Code, CR LF and its Msg. Text that is not
    // well-formed XML decodes to nothing.
    // The element named after the packet's class without its first letter,
    // read with the packet's XML reader; without one the packet stays.
    static void DecodePacketAnswer(const std::string& ans, TDataPacket& packet);
    // "int64": 0 when its text is no number; without one value stays.
    static void DecodeInt64Answer(const std::string& ans, int64_t& value);
    // "string", with its line breaks as CR LF; without one value is empty.
    static void DecodeStringAnswer(const std::string& ans, std::string& value);

private:
    std::string FSvrUrl;
    int32_t FTimeOut = 0;
    TProxySettings FProxy;
    std::string FAgent;
    std::string FEncoding;
    THttpLimits FLimits;
};
