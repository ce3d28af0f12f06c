// The answer forms of the reference web services: an XML document whose root
// element is named after the result type ("string", "int64", a record class
// without its leading letter), or the error record "Error_Result".
#pragma once

#include "foundation/packets/data_packet.h"

#include <cstdint>
#include <string>

std::string StringAnswer(const std::string& value);
std::string Int64Answer(int64_t value);
// The record's XML form under the root "<class name without its first letter>".
std::string PacketAnswer(const TDataPacket& packet);
// "Error_Result" with the code both as the attribute "Code" (what release
// 1.0.0.13 reads) and as the child element "Code" (what 1.0.0.11 reads),
// then the child element "Msg".
std::string ErrorAnswer(const std::string& code, const std::string& msg);

// The route of a service's commands: the service path with its dots
// escaped, then "/" and the command name as the first capture.
std::string CommandPattern(const char* servicePath);
