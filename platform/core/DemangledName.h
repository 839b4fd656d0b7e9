// core::DemangledName: a demangled C++ name split into what a stack frame shows (private to
// core; exported for its tests and fuzz target).
//
// "ns::Type::Run(int) const" gives declaring type "ns::Type", method "Run", parameters {"int"}.
// A free function in a namespace gives the namespace as its declaring type; a template function
// keeps its arguments in the method ("Load<engine::Shader>"); a lambda's declaring type names
// where it is ("ns::Type::Run()::{lambda(int)#1}", method "operator()"); a name that is not a
// function ("main", "_start") becomes the method. The standard strings read "std::string" and
// "std::string_view"; return types, qualifiers after the parameters and clone suffixes
// (" [clone .cold]") are dropped. Never fails, whatever the text. Pure: any thread.
//
//   auto frame = core::DemangledName::Parse("ns::Type::Run(int) const");
#pragma once

#include <string_view>

#include "core/StackTrace.h"

namespace core {

class DemangledName {
  public:
    // The frame's declaring type, method and parameter types; its other fields stay empty.
    static StackFrame Parse(std::string_view demangled);
};

}  // namespace core
