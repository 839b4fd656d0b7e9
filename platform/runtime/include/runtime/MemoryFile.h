// runtime::MemoryFile: bytes copied into an anonymous memory file, sealed, and mapped
// read-only.
//
// Sealed, the file can change no more: what bytes() shows is what the dynamic loader maps
// from fd(), so a check made on bytes() holds for the code that runs, whatever the caller
// does with its own buffer afterwards. Owns the descriptor and the mapping; move-only. Any
// thread.
//
// The process's file size limit (RLIMIT_FSIZE) bounds memory files too, and a write past it
// raises SIGXFSZ, which ends the process unless someone ignores the signal (only a program,
// never a library, may choose to). So the limit is checked first, and bytes that would not
// fit are refused with an error that says what the limit is and that it must be raised.
//
//   auto file = runtime::MemoryFile::Create(image, "aot-module");   // throws ModuleLoadError
//   verify(file.bytes());
//   dlopen(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), RTLD_NOW);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

class MemoryFile {
  public:
    // `label` names the file in /proc/self/maps and in errors. Throws ModuleLoadError.
    static MemoryFile Create(std::span<const std::uint8_t> bytes, std::string_view label);

    // A memory file filled piece by piece, then sealed: bytes that arrive in pieces (a file
    // read in chunks) go straight in, with no buffer of their own. The size a piece brings
    // the file to is checked against the file size limit before it is written; `expected`,
    // the size the whole will have, is checked at once. One owner, one thread.
    class Builder {
      public:
        // Throws ModuleLoadError.
        Builder(std::string_view label, std::uint64_t expected);
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        void Append(std::span<const std::uint8_t> bytes);
        // The sealed, mapped file. Throws ModuleLoadError.
        MemoryFile Seal() &&;

      private:
        std::string label_;
        int fd_ = -1;
        std::size_t size_ = 0;
    };

    MemoryFile(MemoryFile&& other) noexcept;
    MemoryFile& operator=(MemoryFile&& other) noexcept;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();

    // The sealed content; empty for an empty file.
    std::span<const std::uint8_t> bytes() const noexcept {
        return {static_cast<const std::uint8_t*>(data_), size_};
    }
    int fd() const noexcept { return fd_; }
    // The first `size` bytes (at most the file's) in a mapping of their own that lives as long
    // as the pointer, however long the file does: the same pages, not a copy. Throws
    // ModuleLoadError.
    std::shared_ptr<const std::span<const std::uint8_t>> SharedView(std::size_t size) const;
    // Gives up the mapping and hands over the descriptor (the caller closes it).
    int ReleaseFd() noexcept;

    // Implementation.
  private:
    MemoryFile(int fd, void* data, std::size_t size) noexcept : fd_(fd), data_(data), size_(size) {}
    void Reset() noexcept;

    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace runtime
