/*
 * Writes through a raw descriptor to a uniquely named file, which Commit() closes and then
 * renames. The path is registered for removal on a signal before the file exists and is released
 * only after the rename. An empty path and a descriptor of -1 tell the destructor that nothing is
 * left to do.
 */
#include "TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/Error.h"

namespace pack {
namespace {

std::atomic<unsigned> counter{0};

core::IoError WriteError(const std::string& target, int error) {
    return core::IoError("cannot write " + target + ": " + std::strerror(error));
}

}  // namespace

TemporaryFile::TemporaryFile(std::string_view target, mode_t mode) : target_(target) {
    namespace fs = std::filesystem;
    if (target_.empty())
        throw core::IoError("no output file given");
    // A bare name such as "app.apk" has an empty parent and needs no folder.
    const fs::path parent = fs::path(target_).parent_path();
    std::error_code error;
    if (!parent.empty() && !fs::is_directory(parent, error)) {
        fs::create_directories(parent, error);
        if (error)
            throw core::IoError("cannot create the folder " + parent.string() + ": " +
                                error.message());
    }
    // The process id separates running processes and the counter separates files within one, as in
    // "app.apk.tmp-812-0". Staying in the target's folder keeps the rename within one file system.
    path_ = target_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    cleanup_.emplace(path_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0)
        throw WriteError(target_, errno);
    // The umask may have removed bits from the mode given to open; this sets them exactly.
    if (::fchmod(fd_, mode) != 0)
        throw WriteError(target_, errno);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void TemporaryFile::Write(std::string_view bytes) {
    // The system may take only part of the bytes: if it takes 60 of 100, the next round writes the
    // other 40. An interrupted call is repeated.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw WriteError(target_, n == 0 ? EIO : errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TemporaryFile::WriteAt(std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw WriteError(target_, n == 0 ? EIO : errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

void TemporaryFile::Commit() {
    int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again if the
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0)
        throw WriteError(target_, errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw WriteError(target_, errno);
    // The slot points into the path's own buffer, so it is released before the string changes.
    cleanup_.reset();
    path_.clear();
}

void TemporaryFile::WriteWhole(std::string_view target, std::string_view bytes, mode_t mode) {
    TemporaryFile file(target, mode);
    file.Write(bytes);
    file.Commit();
}

}  // namespace pack
