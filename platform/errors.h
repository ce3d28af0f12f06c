// The platform's exception classes: a general exception carrying a message,
// and small subclasses for the errors the system raises with fixed texts.
#pragma once

#include <exception>
#include <string>

// The general exception: a message only.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

// Streams: a read or write that could not move all requested bytes.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
};

// Files that cannot be created or opened; the reason is the OS text.
class EFileStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EFileStreamError {
public:
    EFCreateError(const std::string& fileName, const std::string& reason);
};
class EFOpenError : public EFileStreamError {
public:
    EFOpenError(const std::string& fileName, const std::string& reason);
};

// Text that does not convert to the value asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
// "'%s' is not a valid GUID value"
EConvertError InvalidGuidError(const std::string& text);

class EListError : public Exception {
public:
    explicit EListError(long long index);
};
class EBitsError : public Exception {
public:
    EBitsError() : Exception("Bits index out of range") {}
};
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
};
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
// An operating-system call failed; carries the errno text.
class EOSError : public Exception {
public:
    explicit EOSError(int code);
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// The OS text of an errno value ("No such file or directory").
std::string SysErrorMessage(int code);
