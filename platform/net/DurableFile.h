// net::detail::DurableFile: a file written so that it survives a crash or a power cut once Sync()
// returned.
//
// Owns its descriptor (closed by the destructor). Reached through a FolderHandle, so no link
// below the persistent folder is followed. Write errors carry strerror's text, so a full disk
// says "No space left on device". One thread at a time.
//
//   auto file = net::detail::DurableFile::OpenForAppend(root, "HotUpdateState/staging/x.part");
//   file.Write(bytes);
//   file.Sync();
//   net::detail::DurableFile::WriteAtomically(root, "HotUpdateState/release.json", json);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/FolderHandle.h"

namespace net::detail {

class DurableFile {
  public:
    // Creates the file when missing; `truncate` empties it. Throws core::IoError (LinkRefused
    // for a link on the way).
    static DurableFile OpenForAppend(const FolderHandle& root, std::string_view relative,
                                     bool truncate = false);

    DurableFile(DurableFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
        other.fd_ = -1;
    }
    DurableFile& operator=(DurableFile&& other) noexcept;
    ~DurableFile();

    std::uint64_t Size() const;
    // Throws core::IoError naming the file and the system's reason.
    void Write(std::string_view bytes);
    void Truncate();
    void Sync();
    void Close();

    // Temporary file, fsync, rename over `relative`, fsync of the folder; missing folders on
    // the way are created. `root` is opened as named (the persistent folder may be a link).
    static void WriteAtomically(const std::string& root, std::string_view relative,
                                std::string_view bytes);

    // Implementation.
  private:
    DurableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace net::detail
