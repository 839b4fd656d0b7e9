// aot::CaughtError: what a catch-all guard of the boot layer logs about the value in flight.
//
// Game code reaches the loader and the registry (event subscribers, module types, bundle
// closes) and may throw anything, so the guards catch every value, not only std::exception,
// and still write their line. Call only inside a catch block. Thread-safe: no state.
//
//   try { ... } catch (...) { Warn("Failed to load from AB: " + CaughtError::Message()); }
#pragma once

#include <string>

namespace aot {

class CaughtError {
  public:
    // The error's message; for a value that is no std::exception, a text that says so.
    static std::string Message();
    // The stack text of a core::Error; empty for anything else.
    static std::string StackText();

    static constexpr const char* NotAnException =
        "a thrown value that is not a std::exception (type unknown)";
};

}  // namespace aot
