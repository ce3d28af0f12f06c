#include "webclients/http_client_base.h"

#include "foundation/packets/xml_form.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "webclients/error_result.h"
#include "webclients/form_body.h"

#include <pugixml.hpp>

namespace {

constexpr int32_t kRelease11TimeOut = 10000;

// The top-level element of the answer named expected (letter case ignored),
// or none. A top-level "Error_Result" before it raises the service's error.
pugi::xml_node FindAnswer(pugi::xml_document& doc, const std::string& ans, const std::string& expected) {
    // A half-parsed document, or one with several root elements, is no
    // document: only well-formed answers count.
    const bool parsed = doc.load_buffer(ans.data(), ans.size(), pugi::parse_default, pugi::encoding_utf8);
    // Only element nodes are counted, so a declaration or comments around the one element still
    // leave a document of one root.
    int roots = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) roots += n.type() == pugi::node_element;
    if (!parsed || roots != 1) {
        doc.reset();
        return {};
    }
    // Only one top-level node is an element here, so that element alone decides between the
    // expected answer and the error record.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (AsciiSameText(n.name(), expected)) return n;
        if (std::string_view(n.name()) == "Error_Result") {
            TError_Result error;
            error.XMLDecode(n);
            throw Exception(error.Code() + "\r\n" + error.Msg());
        }
    }
    return {};
}

} // namespace

THttpClientbase::THttpClientbase(const std::string& svr) : THttpClientbase(svr, 0) {}

THttpClientbase::THttpClientbase(const std::string& svr, int32_t timeout)
    : THttpClientbase(svr, timeout, ReadProxySettings()) {}

THttpClientbase::THttpClientbase(const std::string& svr, int32_t timeout, const TProxySettings& proxy)
    : FSvrUrl(svr),
      FTimeOut(IsRelease11() ? kRelease11TimeOut : (timeout < 1 ? 0 : timeout)),
      FProxy(proxy),
      FAgent("Corvalen HttpSvr 1.0"),
      FEncoding("utf-8") {
    if (FSvrUrl.empty() || FSvrUrl.back() != '/') FSvrUrl += '/';
}

THttpRequest THttpClientbase::CommandRequest(const std::string& meth, const TStrings* postdata) const {
    THttpRequest request;
    request.Url = FSvrUrl + meth;
    request.Body = BuildFormBody(postdata);
    request.Limits = FLimits;
    // The client's time-out replaces both transport limits: a time-out of 5000 gives 5000 ms to
    // connect and 5000 ms of allowed stall.
    if (!IsRelease11() && FTimeOut > 0) request.Limits = THttpLimits{FTimeOut, FTimeOut};
    request.AnsiAnswer = IsRelease11() || AsciiSameText(FEncoding, "gbk") || AsciiSameText(FEncoding, "gb2312");
    request.Agent = FAgent;
    request.Proxy = FProxy;
    return request;
}

int32_t THttpClientbase::SendCommand(const std::string& meth, const TStrings* postdata, std::string& ans) const {
    ans = PostRequest(CommandRequest(meth, postdata));
    if (ans.empty()) return -1;
    // PostRequest returns the body whatever the HTTP status, so an HTML page is told apart here by
    // its start, with letter case ignored.
    if (!IsRelease11() && AsciiStartsText("<html>", ans)) return -1;
    return 0;
}

std::string THttpClientbase::GetVersion() {
    const TStrings none;
    std::string ans, version;
    if (SendCommand("GetVersion", &none, ans) == 0) DecodeStringAnswer(ans, version);
    return version;
}

void THttpClientbase::DecodePacketAnswer(const std::string& ans, TDataPacket& packet) {
    pugi::xml_document doc;
    const std::string name = packet.ClassName();
    // The packet's class name without its first letter names the element: "TIpLocation" looks for
    // "IpLocation".
    if (pugi::xml_node n = FindAnswer(doc, ans, name.empty() ? name : name.substr(1))) packet.XMLDecode(n);
}

void THttpClientbase::DecodeInt64Answer(const std::string& ans, int64_t& value) {
    pugi::xml_document doc;
    if (pugi::xml_node n = FindAnswer(doc, ans, "int64")) value = XmlNodeInt64(n);
}

void THttpClientbase::DecodeStringAnswer(const std::string& ans, std::string& value) {
    value.clear();
    pugi::xml_document doc;
    if (pugi::xml_node n = FindAnswer(doc, ans, "string")) value = XmlNodeString(n);
}
