#include "net/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/Error.h"

namespace net::detail {
namespace {

[[noreturn]] void Fail(std::string_view what, const std::string& path, int error) {
    throw core::IoError(std::string(what) + " " + path + ": " + std::strerror(error));
}

}  // namespace

DurableFile DurableFile::OpenForAppend(const FolderHandle& root, std::string_view relative,
                                       bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0);
    auto fd = root.OpenFile(relative, flags, 0644);
    return DurableFile(fd->Release(), root.PathOf(relative));
}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

DurableFile::~DurableFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint64_t DurableFile::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        Fail("cannot stat", path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void DurableFile::Write(std::string_view bytes) {
    // write may take only part of the bytes: if 4 of 10 are taken, the next round offers the other
    // 6. A result of 0 sets no errno, so EIO is reported for it.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("cannot write", path_, n == 0 ? EIO : errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Because the file is opened with O_APPEND, the next Write starts at the new end, offset 0, and
// not at the old position.
void DurableFile::Truncate() {
    if (::ftruncate(fd_, 0) != 0)
        Fail("cannot truncate", path_, errno);
}

void DurableFile::Sync() {
    if (::fsync(fd_) != 0)
        Fail("cannot sync", path_, errno);
}

void DurableFile::Close() {
    int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the number again even when
    // close reports an error. A second Close does nothing.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        Fail("cannot close", path_, errno);
}

void DurableFile::WriteAtomically(const std::string& root, std::string_view relative,
                                  std::string_view bytes) {
    static std::atomic<unsigned> writes{0};
    auto slash = relative.rfind('/');
    std::string_view folderPath =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    FolderHandle folder = FolderHandle(root).Folder(folderPath, /*create=*/true);
    std::string temp = name + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(writes.fetch_add(1, std::memory_order_relaxed));
    try {
        auto file = OpenForAppend(folder, temp, /*truncate=*/true);
        file.Write(bytes);
        file.Sync();
        file.Close();
        folder.Rename(temp, name);
    } catch (...) {
        try {
            folder.RemoveFile(temp);
        } catch (const core::Error&) {
        }
        throw;
    }
    folder.Sync();
}

}  // namespace net::detail
