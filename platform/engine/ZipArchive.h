// engine::ZipArchive: one zip archive opened for reading, over a file, bytes, or a stored entry
// of another archive (in place, never copied).
//
// Owns its libzip handle and whatever the handle reads from (the outer archive of an in-place
// open, the byte block of a memory open). Opening reads the end record and the central
// directory only. Entry reads check the declared size against the caller's limit before they
// allocate, and verify the data (length and checksum) as they go. Not thread-safe: one user
// at a time (callers that share an archive across threads hold their own lock).
//
//   auto apk = engine::ZipArchive::OpenFile("/data/app.apk");
//   auto inner = engine::ZipArchive::OpenStoredEntry(std::move(apk), "assets/scenes_core");
//   auto bytes = inner->Read(*inner->Find("aotbundle.json"), 1 << 20);
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"

struct zip;
struct zip_source;

namespace engine {

// A zip file that cannot be opened or read as such; the message names the file and the fault.
class ZipError : public core::FormatError {
  public:
    using core::FormatError::FormatError;
};

class ZipArchive {
  public:
    struct Entry {
        std::string name;
        std::uint64_t size = 0;  // uncompressed
        std::uint64_t compressedSize = 0;
        bool stored = false;  // kept uncompressed
        bool deflated = false;
        bool encrypted = false;
    };

    // `description` names the archive in messages (a path or a location). Throws ZipError or
    // core::IoError.
    static std::unique_ptr<ZipArchive> OpenFile(std::string_view path);
    static std::unique_ptr<ZipArchive> OpenBytes(std::vector<std::uint8_t> bytes,
                                                 std::string_view description);
    // Opens entry `name` of `outer` as an archive of its own, reading through `outer`. The
    // entry must be stored uncompressed and unencrypted (a compressed entry cannot be read in
    // place); otherwise throws ZipError saying so.
    static std::unique_ptr<ZipArchive> OpenStoredEntry(std::unique_ptr<ZipArchive> outer,
                                                       std::string_view name,
                                                       std::string_view description);

    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& description() const { return description_; }
    std::uint64_t EntryCount() const;
    // Exact, case-sensitive name lookup.
    std::optional<std::uint64_t> Find(std::string_view name) const;
    Entry Stat(std::uint64_t index) const;
    // The whole entry. Throws ZipError when it is larger than `limit`, encrypted, compressed
    // by a method other than deflate, declares more bytes than its compressed data can hold,
    // is shorter or longer than declared, or fails its checksum.
    std::vector<std::uint8_t> Read(std::uint64_t index, std::uint64_t limit) const;

    // Implementation.
  private:
    struct ZipCloser {
        void operator()(zip* archive) const;
    };
    ZipArchive(std::string description, std::unique_ptr<zip, ZipCloser> handle);

    std::string description_;
    std::unique_ptr<ZipArchive> outer_;  // read through by an in-place open
    std::vector<std::uint8_t> bytes_;    // read through by a memory open
    // Bytes the archive spans (file, memory block or outer entry): no entry holds more.
    std::uint64_t dataSize_ = std::numeric_limits<std::uint64_t>::max();
    std::unique_ptr<zip, ZipCloser> handle_;  // declared last: closed first
};

}  // namespace engine
