// Result codes of remote commands and service calls, their Chinese messages,
// and the system's own exception class.
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <string>

// The system's own exception: a message only.
class KvException : public Exception {
public:
    using Exception::Exception;
};

// The message of a result code; a code and its negation share one message.
// Codes without a message give "未知出错代码". Never fails.
std::string ResultMessage(int32_t code);
// Raises KvException(ResultMessage(code)) for any code other than 0.
void CheckResult(int32_t code);
