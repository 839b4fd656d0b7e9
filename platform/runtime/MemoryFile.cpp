/*
 * Copies bytes into a memory file in a fixed order: check the size limit, create the descriptor,
 * write, seal, then map for reading. Writing must come before sealing, which forbids it. The
 * object holds the descriptor from the moment it exists, so a throw at a later step releases it
 * through the destructor. Moves and ReleaseFd pass ownership on by leaving -1 and null behind,
 * which Reset takes as nothing to free.
 */
#include "runtime/MemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

// Reads errno, so it belongs right after the call that failed.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

int CreateFd(const std::string& label) {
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

// Refuses, before anything is written, what the file size limit would cut off with SIGXFSZ.
void CheckFileSizeLimit(std::size_t size, const std::string& label) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // A size equal to the limit still fits: with a limit of 4096, 4096 bytes pass and 4097 are
    // refused.
    if (size <= limit.rlim_cur)
        return;
    throw ModuleLoadError("cannot fill the memory file of '" + label + "': its " +
                          std::to_string(size) +
                          " bytes exceed the process's file size limit (RLIMIT_FSIZE, "
                          "ulimit -f) of " +
                          std::to_string(limit.rlim_cur) +
                          " bytes; raise the limit (ulimit -f unlimited) to load modules");
}

}  // namespace

MemoryFile MemoryFile::Create(std::span<const std::uint8_t> bytes, std::string_view name) {
    const std::string label(name.empty() ? "module" : name);
    CheckFileSizeLimit(bytes.size(), label);
    const int fd = CreateFd(label);
    if (fd < 0)
        throw ModuleLoadError(Errno("cannot create a memory file for '" + label + "'"));
    MemoryFile file(fd, nullptr, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so each round goes on from what is done. An
        // interrupted call has written nothing and is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ModuleLoadError(Errno("cannot fill the memory file of '" + label + "'"));
        done += static_cast<std::size_t>(n);
    }
    // The last seal locks the set itself, so no seal can be added or removed later.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw ModuleLoadError(Errno("cannot seal the memory file of '" + label + "'"));
    // mmap refuses a length of zero, so an empty file keeps a null mapping and size 0.
    if (!bytes.empty()) {
        void* data = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED)
            throw ModuleLoadError(Errno("cannot map the memory file of '" + label + "'"));
        // Stored only once the mapping succeeded, so Reset never unmaps MAP_FAILED.
        file.data_ = data;
        file.size_ = bytes.size();
    }
    return file;
}

MemoryFile::MemoryFile(MemoryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MemoryFile& MemoryFile::operator=(MemoryFile&& other) noexcept {
    // Without this test, assigning an object to itself would close its own descriptor before
    // taking it over.
    if (this != &other) {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MemoryFile::~MemoryFile() {
    Reset();
}

// Spans obtained from bytes() dangle after this call. The destructor then has nothing left to
// close, and a second call returns -1.
int MemoryFile::ReleaseFd() noexcept {
    if (data_ != nullptr)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    return std::exchange(fd_, -1);
}

void MemoryFile::Reset() noexcept {
    if (data_ != nullptr)
        ::munmap(data_, size_);
    // Descriptor 0 is valid, so -1 marks the absence of one.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace runtime
