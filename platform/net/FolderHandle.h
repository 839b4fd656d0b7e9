// net::detail::FolderHandle: an open folder (the persistent folder, or one below it) through
// which the delivery reaches everything below it without following a symbolic link.
//
// Owns its directory descriptor (closed by the destructor). The folder itself is opened as
// named (the persistent folder may be a link, as on some devices); every path below it
// ("HotUpdateState/staging/<sha>") is walked one component at a time with O_NOFOLLOW, and
// every operation on the last component uses the *at calls that do not follow it either. A
// link met on the way is refused: a warning naming it goes to the engine log and LinkRefused
// is thrown, so nothing is read or written where the link points. Other failures throw
// core::IoError naming the path and the system's reason. Paths are relative ("" is the
// folder itself) and must not hold "." or ".." components. One thread at a time per handle.
//
//   net::detail::FolderHandle root(persistentDataPath);
//   root.MakeFolders("HotUpdateState/staging");
//   root.Rename("HotUpdateState/staging/<sha>", "AssetbundlesCache/scenes_core");
//   root.RemoveTree("HotUpdateState/backup-3");   // a link in it is unlinked, never entered
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"

namespace net::detail {

// A symbolic link found below the persistent folder.
class LinkRefused : public core::IoError {
  public:
    using core::IoError::IoError;
};

// An owned file descriptor.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Implementation.
  private:
    int fd_;
};

class FolderHandle {
  public:
    enum class Kind { Missing, File, Folder };

    // Opens `path`, following a link there, and creates it when missing (a device's persistent
    // folder may not exist before the first write). Throws core::IoError.
    explicit FolderHandle(const std::string& path);

    const std::string& path() const { return path_; }
    // `relative` as a path, for messages.
    std::string PathOf(std::string_view relative) const;

    // The folder at `relative`; missing ones are created when `create`.
    FolderHandle Folder(std::string_view relative, bool create = false) const;
    void MakeFolders(std::string_view relative) const { Folder(relative, true); }

    // Missing when any component is missing; a link anywhere is refused.
    Kind KindOf(std::string_view relative) const;
    bool Exists(std::string_view relative) const { return KindOf(relative) != Kind::Missing; }

    // open(2) of a file; `flags` gain O_NOFOLLOW | O_CLOEXEC. None when it is missing and
    // `flags` do not create it.
    std::optional<Descriptor> OpenFile(std::string_view relative, int flags,
                                       unsigned mode = 0644) const;
    // The whole file; none when it is missing.
    std::optional<std::string> ReadFile(std::string_view relative) const;
    // The rest of the file open at `fd`; `path` names it in errors. Throws core::IoError.
    static std::string ReadRest(const Descriptor& fd, const std::string& path);

    // rename(2) of the entry at `from` (a link there is refused, not moved).
    void Rename(std::string_view from, std::string_view to) const;
    // A second name for the file at `from`.
    void HardLink(std::string_view from, std::string_view to) const;
    // Unlinks a file (or a link, which is not followed); false when nothing was there.
    bool RemoveFile(std::string_view relative) const;
    // Removes an empty folder; false when it is missing, not empty or not a folder.
    bool RemoveEmptyFolder(std::string_view relative) const;
    // Removes what is at `relative` and everything below it, descending into no link.
    void RemoveTree(std::string_view relative) const;
    // The names in the folder at `relative` (none when it is missing).
    std::vector<std::string> Names(std::string_view relative = {}) const;
    // fsync of the folder at `relative`, so that renames and unlinks in it are durable.
    void Sync(std::string_view relative = {}) const;

    // Implementation.
  private:
    FolderHandle(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    // The folder holding the last component, and that component's name.
    struct Parent;
    // None when a folder on the way is missing (created when `create`).
    std::optional<Parent> Locate(std::string_view relative, bool create) const;
    Parent ParentOf(std::string_view relative) const;
    std::optional<FolderHandle> Walk(std::string_view relative, bool create) const;

    Descriptor fd_;
    std::string path_;
};

}  // namespace net::detail
