// storage::Crc32, storage::ReadChecksummed: the zip checksum of bytes, and of bytes as they are
// read.
//
// ReadChecksummed fills a buffer through a positioned reader and returns the checksum of what
// it read. A large buffer is checksummed on a helper thread that trails the reads, so the sum
// costs no time of its own beside the copy. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace storage {

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size);

// `read(offset, out, n)` fills out[0, n) with the bytes at `offset`, or throws (the throw
// passes through once the helper has stopped).
std::uint32_t ReadChecksummed(
    const std::function<void(std::uint64_t, std::uint8_t*, std::size_t)>& read, std::uint8_t* out,
    std::size_t size);

}  // namespace storage
