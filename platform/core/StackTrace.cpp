#include "core/StackTrace.h"

// Placeholder until the libdw-backed capture lands: frames are not resolved yet.
namespace core {

StackTrace StackTrace::Capture(std::size_t) { return {}; }

std::string StackTrace::ToString() const { return {}; }

}  // namespace core
