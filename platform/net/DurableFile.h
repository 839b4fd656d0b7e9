// net::detail::DurableFile: a file written so that it survives a crash or a power cut once Sync()
// returned, and the folder operations that make a rename durable.
//
// Owns its descriptor (closed by the destructor). Write errors carry strerror's text, so a
// full disk says "No space left on device". One thread at a time.
//
//   auto file = net::detail::DurableFile::OpenForAppend(path);   // keeps what is there
//   file.Write(bytes);
//   file.Sync();
//   net::detail::DurableFile::WriteAtomically(statePath, json);  // old or new content, never a mix
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net::detail {

class DurableFile {
  public:
    // Creates the file when missing; `truncate` empties it. Throws core::IoError.
    static DurableFile OpenForAppend(const std::string& path, bool truncate = false);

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

    // Temporary file, fsync, rename over `path`, fsync of the folder.
    static void WriteAtomically(const std::string& path, std::string_view bytes);
    // fsync of a folder, so that renames and unlinks in it are durable. Throws core::IoError.
    static void SyncFolder(const std::string& path);
    // rename(2), then nothing else; throws core::IoError naming both paths.
    static void Rename(const std::string& from, const std::string& to);

    // Implementation.
  private:
    DurableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace net::detail
