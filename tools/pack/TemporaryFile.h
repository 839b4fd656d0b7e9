// pack::TemporaryFile: one output file, written under a temporary name beside its target and
// renamed into place by Commit(), so the target is either the old file or the whole new one.
//
// Creates the target's missing folders. Owns the descriptor and the temporary file: the
// destructor removes the file unless Commit() succeeded, and an interrupt removes it too
// (SignalCleanup). One owner; the descriptor may be written from several threads with pwrite.
//
//   pack::TemporaryFile out("build/app.apk");
//   out.Write(bytes);
//   out.Commit();
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "SignalCleanup.h"

namespace pack {

class TemporaryFile {
  public:
    // Throws core::IoError. `mode` is set before the first byte is written.
    explicit TemporaryFile(std::string_view target, mode_t mode = 0644);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }

    // Appends at the current end. Throws core::IoError.
    void Write(std::string_view bytes);
    // Writes at `offset`, not moving the end. Throws core::IoError.
    void WriteAt(std::string_view bytes, off_t offset);
    // Closes the file and renames it to the target. Throws core::IoError (the temporary is
    // then removed by the destructor).
    void Commit();

    // `bytes` to `target` through a temporary file.
    static void WriteWhole(std::string_view target, std::string_view bytes, mode_t mode = 0644);

    // Implementation.
  private:
    std::string target_;
    std::string path_;
    std::optional<SignalCleanup> cleanup_;
    int fd_ = -1;
};

}  // namespace pack
