/*
 * Sorts an IPv4 or IPv6 address text into one of five fixed places by its address prefix alone.
 * LocateIp tries IPv4 parsing first, then IPv6, and gives an IPv4-mapped IPv6 address the place of
 * its IPv4 part. PlaceText joins a location's fields into one line.
 */
#include "peers/websvc/ip_places.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

struct TPlace {
    const char* Area;
    const char* City;
    const char* Local;
};

const TPlace kThisMachine{"本机", "本机", "回环地址"};
const TPlace kPrivate{"局域网", "局域网", "私有地址"};
const TPlace kLinkLocal{"局域网", "局域网", "链路本地地址"};
const TPlace kReserved{"保留地址", "", "不可路由的地址"};
const TPlace kInternet{"互联网", "未知", "公网地址"};

bool InRange(uint32_t addr, uint32_t net, int bits) {
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (addr & mask) == (net & mask);
}

const TPlace& PlaceOf4(uint32_t a) {
    if (InRange(a, 0x7F000000, 8)) return kThisMachine;
    if (InRange(a, 0x0A000000, 8) || InRange(a, 0xAC100000, 12) || InRange(a, 0xC0A80000, 16)) return kPrivate;
    if (InRange(a, 0xA9FE0000, 16)) return kLinkLocal;
    if (InRange(a, 0x00000000, 8) || InRange(a, 0xE0000000, 3)) return kReserved; // this network, multicast, class E
    return kInternet;
}

const TPlace& PlaceOf6(const std::array<uint8_t, 16>& b) {
    static const std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (b == loopback) return kThisMachine;
    // This is the ::ffff:a.b.c.d form. Its last four bytes are the IPv4 address in network order,
    // rebuilt high byte first below.
    const bool mapped4 = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xFF &&
                         b[11] == 0xFF;
    if (mapped4) return PlaceOf4(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]);
    if ((b[0] & 0xFE) == 0xFC) return kPrivate;                  // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return kLinkLocal; // fe80::/10
    // Catches multicast (first byte 0xFF) and the unspecified address ::.
    if (b[0] == 0xFF || std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; })) return kReserved;
    return kInternet;
}

} // namespace

std::unique_ptr<TIpLocation> LocateIp(const std::string& ip) {
    const TPlace* place = nullptr;
    in_addr v4{};
    std::array<uint8_t, 16> v6{};
    // ntohl puts the address in host order so that the hex constants in PlaceOf4 compare as
    // written.
    if (inet_pton(AF_INET, ip.c_str(), &v4) == 1)
        place = &PlaceOf4(ntohl(v4.s_addr));
    else if (inet_pton(AF_INET6, ip.c_str(), v6.data()) == 1)
        place = &PlaceOf6(v6);
    else
        return nullptr;
    // The place texts come from the constant tables above, so a new location always gets one of
    // the five fixed triples.
    auto location = std::make_unique<TIpLocation>();
    location->SetIP(ip);
    location->SetArea(place->Area);
    location->SetCity(place->City);
    location->SetLocal(place->Local);
    return location;
}

std::string PlaceText(const TIpLocation& location) {
    std::string text = location.Area();
    auto append = [&text](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += ' ';
        text += part;
    };
    // A city equal to the area is left out, and append skips an empty part such as kReserved's
    // city, so no doubled blanks appear.
    if (location.City() != location.Area()) append(location.City());
    append(location.Local());
    return text;
}
