// Where an IP address is, as far as a service without a geographic database
// can tell: this machine, a local network, or the Internet.
#pragma once

#include "webclients/ip_location.h"

#include <memory>
#include <string>

// The place of an IPv4 or IPv6 address in text form; none when the text is
// not an address.
std::unique_ptr<TIpLocation> LocateIp(const std::string& ip);
// The place as one text: area, city (unless it repeats the area) and further
// location, blank-separated.
std::string PlaceText(const TIpLocation& location);
