#include "runtime/NativeLibrary.h"

#include <dlfcn.h>

#include <string>
#include <utility>

#if defined(__ANDROID__)
#include <android/dlext.h>
#endif

#include "core/Trace.h"
#include "runtime/RuntimeError.h"

namespace runtime {

std::unique_ptr<NativeLibrary> NativeLibrary::LoadFromBytes(std::span<const std::uint8_t> bytes,
                                                            std::string_view name) {
    return Load(MemoryFile::Create(bytes, name), name);
}

std::unique_ptr<NativeLibrary> NativeLibrary::Load(MemoryFile file, std::string_view name) {
    core::TraceSpan span("mapping");
    const std::string label(name.empty() ? "module" : name);
    std::string loaderName = "/proc/self/fd/" + std::to_string(file.fd());
#if defined(__ANDROID__)
    android_dlextinfo info{};
    info.flags = ANDROID_DLEXT_USE_LIBRARY_FD;
    info.library_fd = file.fd();
    // Unique per load, as the fd is: bionic takes a loaded name for the library it names.
    loaderName = label + "-" + std::to_string(file.fd()) + ".so";
    void* handle = android_dlopen_ext(loaderName.c_str(), RTLD_NOW | RTLD_LOCAL, &info);
#else
    void* handle = ::dlopen(loaderName.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle) {
        const char* why = ::dlerror();
        throw ModuleLoadError("the dynamic loader refused module '" + label +
                              "': " + (why ? why : "no reason given"));
    }
    return std::make_unique<NativeLibrary>(handle, std::move(file), std::move(loaderName));
}

NativeLibrary::~NativeLibrary() {
    if (keep_) {
        (void)file_.ReleaseFd();  // left open: the descriptor pins the loader's name
        return;
    }
    if (handle_)
        ::dlclose(handle_);
}

void* NativeLibrary::Symbol(const char* name) const {
    ::dlerror();
    return ::dlsym(handle_, name);
}

}  // namespace runtime
