// pack::ArchiveWriter: writes one zip archive (a bundle or an APK) the same way every time.
//
// Entries are written sorted by name, each with one EntryTime and the same file mode, so the
// same inputs give the same bytes. An aligned entry is stored and its data begins at a
// multiple of kAlignment from the start of the archive (the local header's extra field carries
// an alignment record as padding), so a reader can map it in place. Files are read and written
// by up to kThreads threads and deflated as they are read, into memory or, when large, an
// unlinked temporary file; the archive goes through a TemporaryFile, so a failure or an
// interrupt leaves nothing. Archives of 4 GiB or more or of more than 65535 entries are refused
// (no zip64). One owner, one thread.
//
//   pack::ArchiveWriter zip(pack::EntryTime::FromEnvironment());
//   zip.AddFile("assets/AssetbundlesCache/scenes_core", path, Method::Store, /*aligned=*/true);
//   zip.AddBytes("aotbundle.json", manifest, Method::Deflate);
//   pack::Progress progress("aot-pack apk", quiet, zip.totalBytes());
//   zip.Write("out/app.apk", &progress);
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "EntryTime.h"

namespace pack {

class Progress;

class ArchiveWriter {
  public:
    static constexpr std::uint32_t kAlignment = 4096;
    static constexpr unsigned kThreads = 4;
    // A file deflated to more than this goes to a temporary file, not memory.
    static constexpr std::uint64_t kInMemoryBytes = 16u << 20;
    // The extra-field record that pads a local header: id, size, then the alignment (2 bytes)
    // and zeros.
    static constexpr std::uint16_t kAlignmentRecord = 0xD935;

    enum class Method { Store, Deflate };

    explicit ArchiveWriter(EntryTime time) : time_(time) {}

    // Throw core::FormatError for a name given twice or a name that is no relative path,
    // core::IoError for a source that is not a readable regular file.
    void AddFile(std::string name, std::string sourcePath, Method method, bool aligned = false);
    void AddBytes(std::string name, std::string bytes, Method method);

    // The bytes of every entry, before compression.
    std::uint64_t totalBytes() const { return total_; }

    // Writes the archive. Throws core::IoError or core::FormatError, leaving no file behind
    // (an existing file at `path` stays as it was). `progress` may be null.
    void Write(std::string_view path, Progress* progress);

    // Implementation.
  private:
    struct Entry {
        std::string name;
        std::string source;                // a file's path, empty for bytes
        std::string bytes;                 // the data kept in memory: given, or deflated
        std::shared_ptr<std::FILE> spill;  // a large file's deflated data, unlinked
        Method method = Method::Store;
        bool aligned = false;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        bool deflated = false;
        std::uint64_t dataSize = 0;  // what the archive holds
        std::uint64_t headerOffset = 0;
        std::uint16_t padding = 0;
    };

    void Declare(const std::string& name);
    void Prepare(Entry& entry, Progress* progress) const;
    void DeflateFile(Entry& entry, Progress* progress) const;
    void Layout();
    void WriteData(Entry& entry, int fd, const std::string& target, Progress* progress) const;
    void PutEntryFields(std::string& out, const Entry& entry) const;
    std::string LocalHeader(const Entry& entry) const;
    std::string CentralDirectory(std::uint64_t at) const;

    EntryTime time_;
    std::vector<Entry> entries_;
    std::set<std::string> names_;
    std::uint64_t total_ = 0;
    std::uint64_t end_ = 0;  // where the central directory begins
};

}  // namespace pack
