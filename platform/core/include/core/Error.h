// core::Error: the one base of every error the platform and the boot layer throw.
//
// Carries a message and the stack where it was constructed, so a catch site can log "message +
// line feed + stack text". The stack is unwound at construction and symbolised on the first
// stackText(), so an error that is caught and dropped never reads debug information. Copies
// share that text. Every layer derives its own kinds from it.
//
//   throw core::IoError("cannot read " + path);
//   catch (const core::Error& e) { log(e.message() + "\n" + e.stackText()); }
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

class Error : public std::runtime_error {
  public:
    explicit Error(std::string_view message);

    const std::string& message() const noexcept { return message_; }
    // The call stack at construction, innermost frame first, one frame a line. Any thread.
    const std::string& stackText() const noexcept;

    // Implementation.
  private:
    struct Stack;
    std::string message_;
    std::shared_ptr<Stack> stack_;
};

// A file or folder that cannot be read or written.
class IoError : public Error {
  public:
    using Error::Error;
};

// A text or file whose content does not fit the format it claims.
class FormatError : public Error {
  public:
    using Error::Error;
};

// An operation on something that is absent (a null handle, a destroyed object).
class NullReferenceError : public Error {
  public:
    using Error::Error;
};

}  // namespace core
