#include "runtime/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__ANDROID__)
#include <android/dlext.h>
#endif

#include "core/Trace.h"
#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

int CreateMemoryFile(const std::string& label) {
    // Kernels with vm.memfd_noexec = 1 make a memory file unexecutable unless it asks to be
    // executable; kernels older than 6.3 know no such flag and refuse it.
    constexpr unsigned kExec = 0x10;  // MFD_EXEC
    // Through the system call: older C libraries on phones lack the wrapper.
    auto create = [&](unsigned flags) {
        return static_cast<int>(::syscall(SYS_memfd_create, label.c_str(), flags));
    };
    int fd = create(MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec);
    if (fd < 0 && errno == EINVAL)
        fd = create(MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ModuleLoadError(Errno("cannot fill the module's memory file"));
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::unique_ptr<NativeLibrary> NativeLibrary::LoadFromBytes(std::span<const std::uint8_t> bytes,
                                                            std::string_view name) {
    core::TraceSpan span("mapping");
    std::string label(name.empty() ? "module" : name);
    Fd fd(CreateMemoryFile(label));
    if (fd.get() < 0)
        throw ModuleLoadError(Errno("cannot create a memory file for the module"));
    WriteAll(fd.get(), bytes);
    // Sealed, the bytes the loader maps are the bytes whose signature was checked.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
        0)
        throw ModuleLoadError(Errno("cannot seal the module's memory file"));

    std::string loaderName = "/proc/self/fd/" + std::to_string(fd.get());
#if defined(__ANDROID__)
    android_dlextinfo info{};
    info.flags = ANDROID_DLEXT_USE_LIBRARY_FD;
    info.library_fd = fd.get();
    // Unique per load, as the fd is: bionic takes a loaded name for the library it names.
    loaderName = label + "-" + std::to_string(fd.get()) + ".so";
    void* handle = android_dlopen_ext(loaderName.c_str(), RTLD_NOW | RTLD_LOCAL, &info);
#else
    void* handle = ::dlopen(loaderName.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle) {
        const char* why = ::dlerror();
        throw ModuleLoadError("the dynamic loader refused module '" + label +
                              "': " + (why ? why : "no reason given"));
    }
    return std::make_unique<NativeLibrary>(handle, fd.release(), loaderName);
}

NativeLibrary::~NativeLibrary() {
    if (!keep_ && handle_)
        ::dlclose(handle_);
    if (fd_ >= 0) {
        if (keep_)
            return;  // the descriptor pins the loader's name of the library
        ::close(fd_);
    }
}

void* NativeLibrary::Symbol(const char* name) const {
    ::dlerror();
    return ::dlsym(handle_, name);
}

}  // namespace runtime
