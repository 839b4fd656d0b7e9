#include "net/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/EngineLog.h"

namespace net::detail {
namespace {

[[noreturn]] void Fail(std::string_view what, const std::string& path, int error) {
    throw core::IoError(std::string(what) + " " + path + ": " + std::strerror(error));
}

[[noreturn]] void RefuseLink(const std::string& path) {
    std::string message =
        path + " is a symbolic link; the delivery follows no link below the " + "persistent folder";
    engine::EngineLog::Warning("[HotUpdate] Refused " + message);
    throw LinkRefused(message);
}

std::vector<std::string_view> Components(std::string_view relative, const std::string& base) {
    std::vector<std::string_view> parts;
    while (!relative.empty()) {
        auto slash = relative.find('/');
        std::string_view part = relative.substr(0, slash);
        if (part == "." || part == "..")
            throw core::IoError("path " + std::string(relative) + " below " + base +
                                " leaves its folder");
        if (!part.empty())
            parts.push_back(part);
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    return parts;
}

// The entry's type without following it; S_IFMT bits, 0 when missing.
mode_t TypeAt(int folder, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return 0;
        Fail("cannot stat", path, errno);
    }
    return st.st_mode & S_IFMT;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

struct FolderHandle::Parent {
    FolderHandle folder;
    std::string name;
    std::string path;
};

FolderHandle::FolderHandle(const std::string& path) : path_(path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        Fail("cannot open folder", path, errno);
    fd_ = Descriptor(fd);
}

std::string FolderHandle::PathOf(std::string_view relative) const {
    return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

std::optional<FolderHandle> FolderHandle::Walk(std::string_view relative, bool create) const {
    std::string path = path_;
    int at = fd_.get();
    Descriptor current;
    for (auto part : Components(relative, path_)) {
        std::string name(part);
        path += "/" + name;
        int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST)
                Fail("cannot create folder", path, errno);
            fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            int error = errno;
            if (error == ENOENT)
                return std::nullopt;
            if (TypeAt(at, name, path) == S_IFLNK)
                RefuseLink(path);
            Fail("cannot open folder", path, error);
        }
        current = Descriptor(fd);
        at = current.get();
    }
    if (current.get() < 0) {
        int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            Fail("cannot open folder", path_, errno);
        current = Descriptor(fd);
    }
    return FolderHandle(std::move(current), std::move(path));
}

std::optional<FolderHandle::Parent> FolderHandle::Locate(std::string_view relative,
                                                         bool create) const {
    auto parts = Components(relative, path_);
    if (parts.empty())
        throw core::IoError("no file named below " + path_);
    std::string_view last = parts.back();
    auto folder =
        Walk(relative.substr(0, static_cast<std::size_t>(last.data() - relative.data())), create);
    if (!folder)
        return std::nullopt;
    std::string path = folder->path_ + "/" + std::string(last);
    return Parent{std::move(*folder), std::string(last), std::move(path)};
}

FolderHandle::Parent FolderHandle::ParentOf(std::string_view relative) const {
    auto parent = Locate(relative, false);
    if (!parent)
        Fail("cannot open", PathOf(relative), ENOENT);
    return std::move(*parent);
}

FolderHandle FolderHandle::Folder(std::string_view relative, bool create) const {
    auto handle = Walk(relative, create);
    if (!handle)
        Fail("cannot open folder", PathOf(relative), ENOENT);
    return std::move(*handle);
}

FolderHandle::Kind FolderHandle::KindOf(std::string_view relative) const {
    if (Components(relative, path_).empty())
        return Kind::Folder;
    auto entry = Locate(relative, false);
    if (!entry)
        return Kind::Missing;
    switch (TypeAt(entry->folder.fd_.get(), entry->name, entry->path)) {
        case 0:
            return Kind::Missing;
        case S_IFLNK:
            RefuseLink(entry->path);
        case S_IFDIR:
            return Kind::Folder;
        default:
            return Kind::File;
    }
}

std::optional<Descriptor> FolderHandle::OpenFile(std::string_view relative, int flags,
                                                 unsigned mode) const {
    bool creates = (flags & O_CREAT) != 0;
    auto entry = Locate(relative, false);
    if (!entry) {
        if (!creates)
            return std::nullopt;
        Fail("cannot create", PathOf(relative), ENOENT);
    }
    int at = entry->folder.fd_.get();
    int fd = ::openat(at, entry->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT && !creates)
            return std::nullopt;
        if (error == ELOOP || TypeAt(at, entry->name, entry->path) == S_IFLNK)
            RefuseLink(entry->path);
        Fail(creates ? "cannot create" : "cannot open", entry->path, error);
    }
    return Descriptor(fd);
}

std::optional<std::string> FolderHandle::ReadFile(std::string_view relative) const {
    auto fd = OpenFile(relative, O_RDONLY);
    if (!fd)
        return std::nullopt;
    return ReadRest(*fd, PathOf(relative));
}

std::string FolderHandle::ReadRest(const Descriptor& fd, const std::string& path) {
    std::string text;
    char block[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read", path, errno);
        if (n == 0)
            return text;
        text.append(block, static_cast<std::size_t>(n));
    }
}

void FolderHandle::Rename(std::string_view from, std::string_view to) const {
    Parent source = ParentOf(from);
    Parent target = ParentOf(to);
    if (TypeAt(source.folder.fd_.get(), source.name, source.path) == S_IFLNK)
        RefuseLink(source.path);
    if (TypeAt(target.folder.fd_.get(), target.name, target.path) == S_IFLNK)
        RefuseLink(target.path);
    if (::renameat(source.folder.fd_.get(), source.name.c_str(), target.folder.fd_.get(),
                   target.name.c_str()) != 0)
        Fail("cannot move " + source.path + " to", target.path, errno);
}

void FolderHandle::HardLink(std::string_view from, std::string_view to) const {
    Parent source = ParentOf(from);
    Parent target = ParentOf(to);
    if (TypeAt(source.folder.fd_.get(), source.name, source.path) == S_IFLNK)
        RefuseLink(source.path);
    // Flags 0: a link at `from` would be linked itself, never what it points to.
    if (::linkat(source.folder.fd_.get(), source.name.c_str(), target.folder.fd_.get(),
                 target.name.c_str(), 0) != 0)
        Fail("cannot link " + source.path + " to", target.path, errno);
}

bool FolderHandle::RemoveFile(std::string_view relative) const {
    auto entry = Locate(relative, false);
    if (!entry)
        return false;
    if (::unlinkat(entry->folder.fd_.get(), entry->name.c_str(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    Fail("cannot remove", entry->path, errno);
}

bool FolderHandle::RemoveEmptyFolder(std::string_view relative) const {
    auto entry = Locate(relative, false);
    // AT_REMOVEDIR refuses a link (ENOTDIR) and a folder that is not empty.
    return entry && ::unlinkat(entry->folder.fd_.get(), entry->name.c_str(), AT_REMOVEDIR) == 0;
}

void FolderHandle::RemoveTree(std::string_view relative) const {
    auto entry = Locate(relative, false);
    if (!entry)
        return;
    int at = entry->folder.fd_.get();
    mode_t type = TypeAt(at, entry->name, entry->path);
    if (type == 0)
        return;
    if (type == S_IFDIR) {
        // Opened with O_NOFOLLOW, so a link swapped in after the stat is not entered.
        FolderHandle inner = entry->folder.Folder(entry->name);
        for (const auto& child : inner.Names())
            inner.RemoveTree(child);
        if (::unlinkat(at, entry->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            Fail("cannot remove folder", entry->path, errno);
        return;
    }
    if (::unlinkat(at, entry->name.c_str(), 0) != 0 && errno != ENOENT)
        Fail("cannot remove", entry->path, errno);
}

std::vector<std::string> FolderHandle::Names(std::string_view relative) const {
    auto folder = Walk(relative, false);
    if (!folder)
        return {};
    // fdopendir takes the descriptor it is given: hand it a copy.
    int fd = ::fcntl(folder->fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        Fail("cannot list", folder->path_, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        Fail("cannot list", folder->path_, error);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void FolderHandle::Sync(std::string_view relative) const {
    FolderHandle folder = Folder(relative);
    if (::fsync(folder.fd_.get()) != 0)
        Fail("cannot sync folder", folder.path_, errno);
}

}  // namespace net::detail
