// Exception classes shared by the whole library.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lx {

// The general exception class: every exception of the library derives from it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    // The message may be changed while the exception travels (then rethrown with `throw;`,
    // which keeps its class).
    void SetMessage(std::string message) { FMessage = std::move(message); }

private:
    std::string FMessage;
};

// The silent abort: callers that catch everything treat it as "stop quietly".
class EAbort : public Exception {
public:
    using Exception::Exception;
    EAbort() : Exception("Operation aborted") {}
};

// Raised by the persistent base class when an object cannot be assigned.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Stream errors of the run-time layer.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A module resource that cannot be had: not in the module, or no module resources at all.
class EResNotFound : public Exception {
public:
    using Exception::Exception;
};

}  // namespace lx
