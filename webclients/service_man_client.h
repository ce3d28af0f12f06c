// The client of the service manager: which conversion server a client
// should use, and where an IP address is.
#pragma once

#include "webclients/http_client_base.h"
#include "webclients/ip_location.h"

#include <memory>
#include <string>

// Every operation raises KvException("操作失败") when no answer arrives or
// the answer is an HTML page, and lets a service error record through as
// Exception("Code\r\nMsg").
class IServiceMan : public virtual IAppHttpClient {
public:
    static constexpr const char* InterfaceName = "IServiceMan";
    static constexpr TGUID IID = {0xFF568252, 0xFD5A, 0x4141, {0xB0, 0x66, 0x63, 0x87, 0xAF, 0xB5, 0xD2, 0xDB}};

    // The host of the conversion server for this user, file, client version
    // and OEM edition; empty when the answer holds no "string".
    virtual std::string GetHost(const std::string& userId, const std::string& fileId, const std::string& ver,
                                const std::string& oem) = 0;
    // The place of the address as one text.
    virtual std::string IPToAds(const std::string& ip) = 0;
    // The place of the address as a record, never none; its fields are empty
    // when the answer holds no "IpLocation".
    virtual std::unique_ptr<TIpLocation> IPToAdsEx(const std::string& ip) = 0;
};

class TServiceManClient : public THttpClientbase, public virtual IServiceMan {
public:
    using THttpClientbase::THttpClientbase;

    std::string GetHost(const std::string& userId, const std::string& fileId, const std::string& ver,
                        const std::string& oem) override;
    std::string IPToAds(const std::string& ip) override;
    std::unique_ptr<TIpLocation> IPToAdsEx(const std::string& ip) override;
};
