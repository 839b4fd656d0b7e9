// runtime::MetadataImage: the metadata image of a precompiled module, as `aot-pack metadata`
// writes it and the runtime's supply operation reads it.
//
// Little-endian: magic "AOTMETA\0" (8), format version 1 (4), module name length (4) and
// bytes, SHA-256 digest (32) of the module's exported dynamic symbols (sorted, each followed
// by a line feed), symbol count (4), then each symbol as length (4) and bytes. The list is
// carried so the runtime can tell whether an image covers a module (superset mode); the digest
// lets it compare whole images cheaply (consistent mode). A value type; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace runtime {

struct MetadataImage {
    static constexpr std::uint32_t kFormatVersion = 1;
    using Digest = std::array<std::uint8_t, 32>;

    std::string moduleName;
    Digest digest{};
    std::vector<std::string> symbols;  // sorted, no repeats

    // From a module's exported symbols (any order, repeats allowed).
    static MetadataImage ForModule(std::string moduleName, std::vector<std::string> symbols);
    // Throws BadImageError for a wrong magic or version, a read past the end, symbols out of
    // order, trailing bytes, or a digest that does not match the list.
    static MetadataImage Parse(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> Serialize() const;

    static Digest DigestOf(const std::vector<std::string>& sortedSymbols);
};

}  // namespace runtime
