// runtime::PrecompiledExports: the export lists of the precompiled modules' files, read
// ahead on a thread of its own, so that the first metadata image of a fresh process compares at
// once instead of first mapping and reading the library. The same thread first runs one
// SHA-256 digest and one Ed25519 check, which pay libcrypto's first use (its provider and
// algorithm look-ups) before the boot needs them.
//
// Take returns what the thread read only while the file is still the one it read (same device,
// inode, size and modification time); otherwise, or when the thread has not read it yet, Take
// reads the file itself, with the errors that reading gives. Each list is handed out once: the
// caller keeps it. Thread-safe. The thread ends on its own; at exit it is waited for, so it
// never runs while libcrypto is torn down.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace runtime {

class PrecompiledExports {
  public:
    // The identity of a file's content as far as its metadata tells.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long mtimeSeconds = 0, mtimeNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };
    // The sorted export list of the library file at `path`, and the identity of the file it
    // read. Throws core::IoError when the file cannot be read, BadImageError when it is no
    // library.
    struct Read {
        explicit Read(const std::string& path);
        Identity identity;
        std::vector<std::string> names;
    };

    // Starts reading the files at `locations`, in order, on its own thread.
    explicit PrecompiledExports(std::vector<std::string> locations);
    ~PrecompiledExports();
    PrecompiledExports(const PrecompiledExports&) = delete;
    PrecompiledExports& operator=(const PrecompiledExports&) = delete;

    // The sorted export list of the library at `location`. Throws as Read does.
    std::vector<std::string> Take(const std::string& location);
    // Waits for the thread's end.
    void Join();

    // Implementation.
  private:
    struct Slot {
        std::string location;
        std::mutex mutex;
        bool taken = false;
        std::optional<Read> read;
    };
    void ReadAhead();

    std::vector<std::unique_ptr<Slot>> slots_;  // fixed from construction
    std::mutex joinMutex_;
    std::thread thread_;
};

}  // namespace runtime
