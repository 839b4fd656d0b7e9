// The runtime's error kinds. All derive from core::Error (message and stack text).
//
//   BadImageError     the bytes are not a module this runtime can load (not an ELF shared
//                     library for this machine, truncated, no manifest entry point, a manifest
//                     whose tables point outside itself)
//   SignatureError    the image is unsigned, its signature does not verify, or its key is not
//                     trusted
//   ModuleLoadError   the loader refused a well-formed image (the dynamic loader's own error,
//                     a second, different image of a module that is already loaded, a
//                     component type that is already registered, a file size limit too
//                     small for the image's memory file)
//   TypeLoadError     a type's declaration in a loaded module is broken (raised by reflection)
#pragma once

#include "core/Error.h"

namespace runtime {

class RuntimeError : public core::Error {
  public:
    using core::Error::Error;
};

class BadImageError : public RuntimeError {
  public:
    using RuntimeError::RuntimeError;
};

class SignatureError : public RuntimeError {
  public:
    using RuntimeError::RuntimeError;
};

class ModuleLoadError : public RuntimeError {
  public:
    using RuntimeError::RuntimeError;
};

class TypeLoadError : public RuntimeError {
  public:
    using RuntimeError::RuntimeError;
};

}  // namespace runtime
