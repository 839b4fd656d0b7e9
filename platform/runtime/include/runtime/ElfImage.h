// runtime::ElfImage: a bounded reading of a shared library's bytes before any loader sees them.
//
// Checks that the bytes are a 64-bit little-endian ELF shared object for this machine whose
// headers and loadable segments lie inside the bytes, lists the symbols it exports and the
// libraries it needs, and finds its named sections. Every
// read is checked against the buffer, so hostile bytes give BadImageError, never a read outside
// it. A view: it does not own the bytes. Thread-safe.
//
//   auto elf = runtime::ElfImage::Parse(payload);       // throws BadImageError
//   if (!elf.Exports("aot_module_manifest")) ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime {

class ElfImage {
  public:
    static ElfImage Parse(std::span<const std::uint8_t> bytes);

    // Names of the dynamic symbols the library defines with global or weak binding and
    // default or protected visibility; sorted, without repeats. Empty without a .dynsym.
    const std::vector<std::string>& exportedSymbols() const { return exports_; }
    bool Exports(std::string_view name) const;
    // The bytes of the section of that name (a view into the parsed bytes); nothing when the
    // image has no such section or it holds no bytes in the file.
    std::optional<std::span<const std::uint8_t>> Section(std::string_view name) const;
    // The libraries it names as needed (DT_NEEDED), in order, and the folders of its run path
    // (DT_RUNPATH, else DT_RPATH), split at ':'. Empty without a dynamic section header.
    const std::vector<std::string>& neededLibraries() const { return needed_; }
    const std::vector<std::string>& runPath() const { return runPath_; }

    // Implementation.
  private:
    ElfImage() = default;
    std::vector<std::string> exports_;
    std::vector<std::pair<std::string, std::span<const std::uint8_t>>> sections_;
    std::vector<std::string> needed_;
    std::vector<std::string> runPath_;
};

}  // namespace runtime
