// The hardware address of the machine's first network adapter.
#pragma once

#include <string>

// 12 upper-case hexadecimal digits of the first real adapter (not loopback,
// not all zeros), adapters taken in interface-index order; "" when there is
// none. sysClassNet is where the kernel lists adapters (tests pass their own).
std::string FirstAdapterMacAddress(const std::string& sysClassNet = "/sys/class/net");
