// storage::ZipArchive: one zip archive opened for reading, over a file, bytes, or a stored entry
// of another archive (in place, never copied).
//
// The engine reads archives itself (libzip stays for writing): an open reads the end record
// and the central directory, nothing else, and converts no dates, so opens on several threads
// share no lock. Entry reads check the declared size against the caller's limit before they
// allocate, never write past the declared size while inflating (a declared size may lie), and
// verify length and checksum. Every const member is thread-safe: reads use positioned I/O on
// a descriptor (or the byte block) that the archive shares with the archives opened in place
// inside it.
//
// A file's parsed directory is immutable and shared by every archive open on that file at
// the same time, so opening many bundles inside one large package parses its directory once.
// It is reused only while the file keeps its identity (device, inode, size, modification
// time); a replaced or rewritten file is parsed again. It is dropped with its last user.
//
//   auto apk = storage::ZipArchive::OpenFile("/data/app.apk");
//   auto inner = storage::ZipArchive::OpenStoredEntry(std::move(apk), "assets/scenes_core", "x");
//   auto bytes = inner->Read(*inner->Find("aotbundle.json"), 1 << 20);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/ReadLimits.h"
#include "storage/NameIndex.h"

namespace storage {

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

    // An entry's Stat without its name.
    struct Kind {
        std::uint64_t size = 0;
        bool stored = false;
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
    // Exact, case-sensitive name lookup; the first entry of a name that occurs twice. A
    // `hint` is tried first: callers that look names up in directory order (a manifest lists
    // its assets in the order they were written) then walk the directory in order instead of
    // probing the index at random.
    std::optional<std::uint64_t> Find(std::string_view name,
                                      std::optional<std::uint64_t> hint = {}) const;
    Entry Stat(std::uint64_t index) const;
    Kind KindOf(std::uint64_t index) const;
    // The whole entry. Throws ZipError when it is larger than `limit`, encrypted, compressed
    // by a method other than deflate, declares more bytes than its compressed data can hold,
    // is shorter or longer than declared, or fails its checksum.
    std::vector<std::uint8_t> Read(std::uint64_t index, std::uint64_t limit) const;
    // The same for a file of a kind with a limit: past it, warns naming the limit and throws
    // core::ReadLimitError without inflating anything.
    std::vector<std::uint8_t> Read(std::uint64_t index, const core::ReadLimit& limit) const;
    // The same bytes and faults as Read with a limit, handed to `piece` as they are inflated
    // (each valid during its call), with the entry's declared size: the caller puts them where
    // they stay, and no buffer holds the whole. The pieces are checked as a whole only at the
    // end (the checksum), so a throw means: discard what was handed on. Throws what `piece`
    // throws, as it is.
    using Piece = std::function<void(std::span<const std::uint8_t>, std::uint64_t)>;
    void ReadPieces(std::uint64_t index, const core::ReadLimit& limit, const Piece& piece) const;
    void ReadPieces(std::uint64_t index, std::uint64_t limit, const Piece& piece) const;

    // Implementation.
    class Source;  // positioned reads of the bytes under the archive

    struct Directory;  // the parsed central directory, shared and immutable

  private:
    struct Record {
        std::uint32_t nameOffset = 0;  // into directory_
        std::uint16_t nameSize = 0;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint64_t localOffset = 0;  // from base_
    };
    ZipArchive(std::string description, std::shared_ptr<const Source> source, std::uint64_t base,
               std::uint64_t size);
    void ReadDirectory();
    std::string_view NameOf(const Record& record) const;
    const Record& At(std::uint64_t index) const;
    // Where the entry's data starts, from base_, after checking its local header.
    std::uint64_t DataOffset(const Record& record) const;
    // Throws ZipError for an entry that no read could give whole within `limit`.
    void CheckReadable(const Entry& entry, std::uint64_t limit) const;
    // "'archive': entry 'name' <what>".
    ZipError Fault(const Entry& entry, std::string_view what) const;
    // Inflates the deflated data of `entry` at `data`, never more than its declared size (one
    // spare byte past it tells a longer stream). `into(done)` gives where the next bytes go
    // (not empty, within the declared size); `made(n)` hears of the n bytes just written there.
    // Throws ZipError for a stream that is longer, shorter or corrupt.
    void Inflate(const Entry& entry, std::uint64_t data,
                 const std::function<std::span<std::uint8_t>(std::uint64_t done)>& into,
                 const std::function<void(std::size_t)>& made) const;
    void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;

    std::string description_;
    std::unique_ptr<ZipArchive> outer_;  // kept open by an in-place open
    std::shared_ptr<const Source> source_;
    std::uint64_t base_ = 0;  // where the archive starts in source_
    std::uint64_t size_ = 0;  // bytes the archive spans: no entry holds more
    std::shared_ptr<const Directory> directory_;
};

}  // namespace storage
