// runtime::ElfImage: a bounded reading of a shared library's bytes before any loader sees them.
//
// Checks that the bytes are a 64-bit little-endian ELF shared object for this machine whose
// headers and loadable segments lie inside the bytes, and that its dynamic symbol and dynamic
// section tables do; then lists the symbols it exports and the libraries it needs, and finds its
// named sections. Every read is checked against the buffer, so hostile bytes give
// BadImageError, never a read outside it. A view: it does not own the bytes, which must outlive
// it; Parse copies nothing, and each list is read from the bytes when asked for. Thread-safe.
//
//   auto elf = runtime::ElfImage::Parse(payload);       // throws BadImageError
//   if (!elf.Exports("aot_module_manifest")) ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class ElfImage {
  public:
    static ElfImage Parse(std::span<const std::uint8_t> bytes);

    // Names of the dynamic symbols the library defines with global or weak binding and
    // default or protected visibility; sorted, without repeats. Empty without a .dynsym.
    std::vector<std::string> exportedSymbols() const;
    bool Exports(std::string_view name) const;
    // The bytes of the section of that name (a view into the parsed bytes); nothing when the
    // image has no such section or it holds no bytes in the file.
    std::optional<std::span<const std::uint8_t>> Section(std::string_view name) const;
    // The libraries it names as needed (DT_NEEDED), in order, and the folders of its run path
    // (DT_RUNPATH, else DT_RPATH), split at ':'. Empty without a dynamic section header.
    std::vector<std::string> neededLibraries() const;
    std::vector<std::string> runPath() const;

    // Implementation.
  private:
    ElfImage() = default;
    // A checked table: `count` entries at `at`, whose names lie in the string table at `textAt`.
    struct Table {
        std::uint64_t at = 0, count = 0, textAt = 0, textSize = 0;
    };
    template <typename Visit>
    void ForEachExport(Visit&& visit) const;
    template <typename Visit>
    void ForEachDynamicText(const Table& entries, Visit&& visit) const;

    std::span<const std::uint8_t> bytes_;
    std::uint64_t sectionsAt_ = 0;
    std::uint32_t sectionCount_ = 0, sectionNames_ = 0;
    Table symbols_, dynamic_;
};

}  // namespace runtime
