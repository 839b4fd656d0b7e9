// runtime::NativeLibrary: a shared library mapped from bytes, never from a file of our own.
//
// The bytes go into an anonymous memory file (memfd), which is sealed against change and then
// handed to the dynamic loader: dlopen of its /proc/self/fd path here, android_dlopen_ext with
// ANDROID_DLEXT_USE_LIBRARY_FD on a phone. The memory file stays open for the library's life,
// so its descriptor number, and with it the loader's name for the library, is never reused
// while the library is loaded. Owns the loader handle; closes it on destruction unless Keep()
// was called. Loading runs the library's initialisers: only pass bytes that were verified.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

class NativeLibrary {
  public:
    // `name` labels the memory file (visible in /proc/self/maps). Throws ModuleLoadError with
    // the loader's message when the library cannot be loaded.
    static std::unique_ptr<NativeLibrary> LoadFromBytes(std::span<const std::uint8_t> bytes,
                                                        std::string_view name);
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // The address of an exported symbol; nullptr when it does not export it.
    void* Symbol(const char* name) const;
    // The loader's name of the library ("/proc/self/fd/N" here).
    const std::string& loaderName() const { return loaderName_; }
    // Leaves the library mapped for the rest of the process: code of a module that the engine
    // may still call (components, registered factories) must never be unmapped.
    void Keep() { keep_ = true; }

    // Implementation.
    NativeLibrary(void* handle, int fd, std::string loaderName)
        : handle_(handle), fd_(fd), loaderName_(std::move(loaderName)) {}

  private:
    void* handle_;
    int fd_;
    std::string loaderName_;
    bool keep_ = false;
};

}  // namespace runtime
