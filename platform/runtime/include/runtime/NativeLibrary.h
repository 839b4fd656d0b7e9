// runtime::NativeLibrary: a shared library mapped from bytes, never from a file of our own.
//
// The bytes are in a sealed memory file (MemoryFile), handed to the dynamic loader: dlopen of
// its /proc/self/fd path here, android_dlopen_ext with ANDROID_DLEXT_USE_LIBRARY_FD on a
// phone. The memory file stays open for the library's life, so its descriptor number, and
// with it the loader's name for the library, is never reused while the library is loaded.
// Owns the loader handle and the memory file; closes both on destruction unless Keep() was
// called. Loading runs the library's initialisers: only load a file whose bytes() were
// verified.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/MemoryFile.h"

namespace runtime {

class NativeLibrary {
  public:
    // `name` labels the library in errors. Throws ModuleLoadError with the loader's message
    // when the library cannot be loaded.
    static std::unique_ptr<NativeLibrary> Load(MemoryFile file, std::string_view name);
    // Load of a memory file made from `bytes` (its label `name`).
    static std::unique_ptr<NativeLibrary> LoadFromBytes(std::span<const std::uint8_t> bytes,
                                                        std::string_view name);
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // The address of an exported symbol; nullptr when it does not export it.
    void* Symbol(const char* name) const;
    // The loader's name of the library ("/proc/self/fd/N" here).
    const std::string& loaderName() const { return loaderName_; }
    // The memory file's bytes: what the loader mapped.
    std::span<const std::uint8_t> image() const { return file_.bytes(); }
    // Leaves the library mapped for the rest of the process: code of a module that the engine
    // may still call (components, registered factories) must never be unmapped.
    void Keep() { keep_ = true; }

    // Implementation.
    NativeLibrary(void* handle, MemoryFile file, std::string loaderName)
        : handle_(handle), file_(std::move(file)), loaderName_(std::move(loaderName)) {}

  private:
    void* handle_;
    MemoryFile file_;
    std::string loaderName_;
    bool keep_ = false;
};

}  // namespace runtime
