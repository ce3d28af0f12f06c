/*
 * Sends each service manager operation as one command with its parameter lines, then decodes the
 * answer as a string or an IpLocation record.
 */
#include "webclients/service_man_client.h"

#include "foundation/packets/kv_exception.h"

std::string TServiceManClient::GetHost(const std::string& userId, const std::string& fileId, const std::string& ver,
                                       const std::string& oem) {
    // Values are inserted as given, without escaping.
    const TStrings params{"userId=" + userId, "fileId=" + fileId, "ver=" + ver, "oem=" + oem};
    std::string ans, host;
    CheckResult(SendCommand("GetHost", &params, ans));
    DecodeStringAnswer(ans, host);
    return host;
}

std::string TServiceManClient::IPToAds(const std::string& ip) {
    const TStrings params{"ip=" + ip};
    std::string ans, place;
    CheckResult(SendCommand("IPToAds", &params, ans));
    DecodeStringAnswer(ans, place);
    return place;
}

std::unique_ptr<TIpLocation> TServiceManClient::IPToAdsEx(const std::string& ip) {
    const TStrings params{"ip=" + ip};
    std::string ans;
    CheckResult(SendCommand("IPToAdsEx", &params, ans));
    // The record is made before decoding, so a caller gets empty fields rather than null when no
    // IpLocation element comes back.
    auto location = std::make_unique<TIpLocation>();
    DecodePacketAnswer(ans, *location);
    return location;
}
