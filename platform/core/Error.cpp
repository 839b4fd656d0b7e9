#include "core/Error.h"

#include <algorithm>

#include "core/StackTrace.h"

namespace core {
namespace {

// The constructors of the error being built ("core::IoError::Error(...)" for an inherited
// one, "java::JavaException::JavaException(...)") sit above the throw site; they tell nothing.
bool IsErrorConstructor(const StackFrame& frame) {
    const std::string_view type = frame.declaringType;
    const auto colon = type.rfind("::");
    const std::string_view name = colon == std::string_view::npos ? type : type.substr(colon + 2);
    const bool constructor = frame.method == name || frame.method == "Error";
    return constructor && (name.ends_with("Error") || name.ends_with("Exception"));
}

__attribute__((noinline)) std::string StackTextHere() {
    auto trace = StackTrace::Capture(2);  // past this function and Error's constructor
    const auto& frames = trace.frames();
    const auto first = std::find_if_not(frames.begin(), frames.end(), IsErrorConstructor);
    return StackTrace::FromFrames({first, frames.end()}).ToString();
}

}  // namespace

Error::Error(std::string_view message)
    : std::runtime_error(std::string(message)), message_(message), stackText_(StackTextHere()) {}

}  // namespace core
