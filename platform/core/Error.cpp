#include "core/Error.h"

#include "core/StackTrace.h"

namespace core {

Error::Error(std::string_view message)
    : std::runtime_error(std::string(message)),
      message_(message),
      stackText_(StackTrace::Capture(1).ToString()) {}

}  // namespace core
