/*
 * Builds the fixed messages of the exception classes; EOSError combines the errno value with its
 * text.
 */
#include "platform/errors.h"

#include <cstring>

std::string SysErrorMessage(int code) {
    char buf[256];
    // GNU strerror_r returns the message, which may or may not be buf.
    return strerror_r(code, buf, sizeof buf);
}

// E.g. Cannot create file "a.txt". followed by the reason text.
EFCreateError::EFCreateError(const std::string& fileName, const std::string& reason)
    : EFileStreamError("Cannot create file \"" + fileName + "\". " + reason) {}

EFOpenError::EFOpenError(const std::string& fileName, const std::string& reason)
    : EFileStreamError("Cannot open file \"" + fileName + "\". " + reason) {}

EConvertError InvalidGuidError(const std::string& text) {
    return EConvertError("'" + text + "' is not a valid GUID value");
}

EListError::EListError(long long index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

// E.g. code 2 gives "System Error.  Code: 2.\r\nNo such file or directory".
EOSError::EOSError(int code)
    : Exception("System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code)),
      FErrorCode(code) {}
