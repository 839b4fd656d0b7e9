/*
 * Puts a module's bytes into an anonymous memory file, seals it against change and maps it for
 * reading. Builder takes the bytes in pieces: its constructor opens the descriptor, Append writes,
 * and Seal passes the descriptor to a MemoryFile; Create does all three for bytes already at hand.
 * One object at a time owns the descriptor and closes it, unless ReleaseFd gives it away. System
 * call failures that stop the work are thrown as ModuleLoadError.
 */
#include "runtime/MemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

// Reads errno as the failed call left it, so nothing that may change it belongs in between.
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
    // Sealing has to be allowed at creation, or Seal could not add its seals later.
    int fd = create(MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec);
    // EINVAL is also the answer to an overlong name; the second call then fails the same way and
    // the constructor reports it.
    if (fd < 0 && errno == EINVAL)
        fd = create(MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

// Refuses, before anything is written, what the file size limit would cut off with SIGXFSZ.
void CheckFileSizeLimit(std::uint64_t size, const std::string& label) {
    rlimit limit{};
    // A limit that cannot be read is treated as no limit.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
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
    Builder builder(name, bytes.size());
    builder.Append(bytes);
    return std::move(builder).Seal();
}

MemoryFile::Builder::Builder(std::string_view name, std::uint64_t expected)
    : label_(name.empty() ? "module" : name) {
    // Checked before the descriptor exists: a constructor that throws never runs its destructor,
    // so nothing may be open yet.
    CheckFileSizeLimit(expected, label_);
    fd_ = CreateFd(label_);
    if (fd_ < 0)
        throw ModuleLoadError(Errno("cannot create a memory file for '" + label_ + "'"));
}

MemoryFile::Builder::~Builder() {
    if (fd_ >= 0)
        ::close(fd_);
}

void MemoryFile::Builder::Append(std::span<const std::uint8_t> bytes) {
    // Tests the running total, since callers may append more than the size they announced.
    CheckFileSizeLimit(size_ + bytes.size(), label_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked: if 6 of 10 go in, the next round offers the
        // remaining 4.
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ModuleLoadError(Errno("cannot fill the memory file of '" + label_ + "'"));
        done += static_cast<std::size_t>(n);
    }
    // Counted only when the whole piece is in. After a throw the file may hold bytes that size_
    // does not count, so drop the builder instead of appending again.
    size_ += bytes.size();
}

MemoryFile MemoryFile::Builder::Seal() && {
    // Ownership moves first, so if a later step throws, the destructor of file closes the
    // descriptor and the builder, now at -1, leaves it alone.
    MemoryFile file(std::exchange(fd_, -1), nullptr, 0);
    const int fd = file.fd_;
    // The last seal fixes the set itself, so no seal can be added afterwards. All writing must be
    // finished by now.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw ModuleLoadError(Errno("cannot seal the memory file of '" + label_ + "'"));
    // mmap refuses a length of 0, so an empty file keeps a null pointer and size 0.
    if (size_ > 0) {
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED)
            throw ModuleLoadError(Errno("cannot map the memory file of '" + label_ + "'"));
        file.data_ = data;
        file.size_ = size_;
    }
    return file;
}

std::shared_ptr<const std::span<const std::uint8_t>> MemoryFile::SharedView(
    std::size_t size) const {
    struct Mapping {
        std::span<const std::uint8_t> view;
        ~Mapping() {
            if (!view.empty())
                ::munmap(const_cast<std::uint8_t*>(view.data()), view.size());
        }
    };
    // Allocated before mapping, so a failed allocation cannot leave a mapping without an owner.
    auto mapping = std::make_shared<Mapping>();
    // A request beyond the file is cut to its size; after ReleaseFd that size is 0 and the view is
    // empty.
    size = std::min(size, size_);
    if (size > 0) {
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
        if (data == MAP_FAILED)
            throw ModuleLoadError(Errno("cannot map a memory file again"));
        mapping->view = {static_cast<const std::uint8_t*>(data), size};
    }
    // Points at the view but shares ownership of the Mapping, so the last copy unmaps it. The view
    // outlives this MemoryFile and its descriptor.
    return {mapping, &mapping->view};
}

MemoryFile::MemoryFile(MemoryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MemoryFile& MemoryFile::operator=(MemoryFile&& other) noexcept {
    // Without this test, assigning an object to itself would close its own descriptor in Reset.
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

// Ends this object's own mapping and hands the descriptor to the caller, who must close it. A
// second call returns -1.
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
    if (fd_ >= 0)
        ::close(fd_);
    // The cleared fields make a repeated Reset, or the destructor after it, do nothing.
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace runtime
