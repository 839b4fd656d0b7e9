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
#include <span>
#include <string_view>

namespace runtime {

class MemoryFile {
  public:
    // `label` names the file in /proc/self/maps and in errors. Throws ModuleLoadError.
    static MemoryFile Create(std::span<const std::uint8_t> bytes, std::string_view label);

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
