#include "core/Error.h"

#include <algorithm>
#include <mutex>
#include <vector>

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

std::string StackTextOf(const StackAddresses& addresses) {
    auto trace = addresses.Resolve(2);  // past the capturing function and Error's constructor
    const auto frames = trace.view();
    auto first = frames.begin();
    while (first != frames.end() && IsErrorConstructor(**first))
        ++first;
    std::vector<StackFrame> kept;
    kept.reserve(static_cast<std::size_t>(frames.end() - first));
    for (auto it = first; it != frames.end(); ++it)
        kept.push_back(**it);
    return StackTrace::FromFrames(std::move(kept)).ToString();
}

__attribute__((noinline)) StackAddresses AddressesHere() {
    return StackTrace::CaptureAddresses();
}

}  // namespace

struct Error::Stack {
    StackAddresses addresses;
    std::once_flag resolved;
    std::string text;
};

Error::Error(std::string_view message)
    : std::runtime_error(std::string(message)),
      message_(message),
      stack_(std::make_shared<Stack>()) {
    stack_->addresses = AddressesHere();
}

const std::string& Error::stackText() const noexcept {
    std::call_once(stack_->resolved, [this] {
        try {
            stack_->text = StackTextOf(stack_->addresses);
        } catch (...) {
            // Out of memory while symbolising: the error still has its message.
            stack_->text.clear();
        }
    });
    return stack_->text;
}

}  // namespace core
