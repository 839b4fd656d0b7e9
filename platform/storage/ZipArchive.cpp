/*
 * Zip archives are read here from a file, from memory or from a stored entry of another archive,
 * all through the Source interface. Each way of opening sets a window (base_, size_) on a source
 * and gets a parsed directory, either from ReadDirectory or, for an unchanged file that is still
 * open, from OpenDirectories. Find turns a name into an index, which Stat, Read and ReadPieces
 * take. Both ways of reading check the declared sizes before allocating, find the data through the
 * entry's local header and compare the checksum last.
 */
#include "storage/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "storage/Checksum.h"

namespace storage {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
// The sizes of the fixed parts only; names, extra fields and comments of varying length follow
// them.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::size_t kShortTail = 4096;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kAesEncrypted = 99;
constexpr std::uint16_t kEncryptedFlag = 1;
// A directory this large describes no archive the engine ships; refusing it bounds the open.
constexpr std::uint64_t kMaxDirectoryBytes = 256u << 20;
// Deflate cannot expand data by more than about 1032 to 1.
constexpr std::uint64_t kMaxDeflateRatio = 1100;
constexpr std::size_t kInflateChunk = 256u << 10;

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Each byte passes through uint8_t because char may be signed, and 0xff would otherwise spread its
// sign over the high byte. Building the value from bytes works at any alignment and on any host
// byte order: the bytes 50 4b give 0x4b50.
std::uint16_t Le16(const char* p) {
    return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8);
}
std::uint32_t Le32(const char* p) {
    return std::uint32_t(Le16(p)) | std::uint32_t(Le16(p + 2)) << 16;
}
std::uint64_t Le64(const char* p) {
    return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
}

// Where a central directory of `size` bytes is read to be parsed: a buffer the calling thread
// keeps for its next directory, up to a bound, as a fresh one costs a page fault per 4 KiB
// read; larger ones get a buffer of their own in `own`. Valid until the thread's next call.
char* RawDirectoryBuffer(std::size_t size, std::unique_ptr<char[]>& own) {
    constexpr std::size_t kKeptBytes = 2u << 20;
    thread_local std::unique_ptr<char[]> kept;
    thread_local std::size_t keptSize = 0;
    if (size > kKeptBytes) {
        own = std::make_unique_for_overwrite<char[]>(size);
        return own.get();
    }
    if (!kept || size > keptSize) {  // never null, even for an empty directory
        // Rounding up to a power of two lets somewhat larger directories reuse the buffer: a size
        // of 5000 allocates 8192, so one of 8000 fits next time. A size of 0 allocates one byte.
        keptSize = std::min(kKeptBytes, std::bit_ceil(size));
        kept = std::make_unique_for_overwrite<char[]>(keptSize);
    }
    return kept.get();
}

}  // namespace

// The parsed form of a central directory, which several archives over the same file may share.
// Records refer to names by offset into `bytes`, and `byName` is given this object's address, so a
// Directory must not be moved or copied to another place once its index is built.
struct ZipArchive::Directory {
    std::unique_ptr<char[]> bytes;  // the entries' names, one after another
    std::size_t size = 0;
    std::vector<Record> records;
    std::unique_ptr<NameIndex> byName;
    bool duplicateNames = false;  // then a hint that matches may not be the first

    std::string_view NameOf(const Record& record) const {
        return {bytes.get() + record.nameOffset, record.nameSize};
    }
};

// The bytes under one or more archives. Each read names its own offset, so archives that share a
// source have no common read position to disturb.
class ZipArchive::Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `buffer` whole or throws.
    virtual void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const = 0;
};

namespace {

// What tells a file's content apart from the content it had before: a rewrite in place
// changes the size or the modification time, a replacement (written aside, renamed over)
// the inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;

    explicit FileIdentity(const struct stat& st)
        : device(st.st_dev),
          inode(st.st_ino),
          size(st.st_size),
          mtimeSec(st.st_mtim.tv_sec),
          mtimeNsec(st.st_mtim.tv_nsec) {}
    bool operator==(const FileIdentity&) const = default;
};

class FileSource final : public ZipArchive::Source {
  public:
    explicit FileSource(std::string path) : path_(std::move(path)) {
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, so the check below
        // gets to reject it. O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            throw core::IoError("cannot open " + Quoted(path_) + ": " + std::strerror(errno));
        struct stat st {};
        // The descriptor is closed by hand here, since the destructor does not run for an object
        // whose constructor throws.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw core::IoError("cannot open " + Quoted(path_) + ": not a regular file");
        }
        size_ = std::uint64_t(st.st_size);
        // Taken from the open descriptor and not from the path, so it describes the file being
        // read even if another has since been renamed over it.
        identity_.emplace(st);
    }
    const FileIdentity& identity() const { return *identity_; }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }
    void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
        auto* out = static_cast<char*>(buffer);
        while (size > 0) {
            // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
            // A signal only causes a retry, while zero bytes before the request is filled mean
            // that the file has become shorter.
            ssize_t n = ::pread(fd_, out, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw core::IoError("cannot read " + Quoted(path_) + ": " + std::strerror(errno));
            if (n == 0)
                throw ZipError(Quoted(path_) + " is truncated: it ended while being read");
            out += n;
            offset += std::uint64_t(n);
            size -= std::size_t(n);
        }
    }

  private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::optional<FileIdentity> identity_;
};

// Parsed directories of the files open now, by path. Holds no directory alive: an entry whose
// archives are all gone is an expired weak pointer, pruned when another file is added.
class OpenDirectories {
  public:
    struct Shared {
        std::shared_ptr<const FileSource> source;
        std::shared_ptr<const ZipArchive::Directory> directory;
    };

    static OpenDirectories& Instance() {
        static OpenDirectories instance;
        return instance;
    }

    // Gives back strong references, so the source and directory stay alive for the caller even if
    // the last other archive closes meanwhile. A changed identity counts as not found; the old
    // entry stays until Add replaces or prunes it.
    std::optional<Shared> Find(const std::string& path, const FileIdentity& identity) {
        std::lock_guard lock(mutex_);
        auto it = byPath_.find(path);
        if (it == byPath_.end() || !(it->second.identity == identity))
            return std::nullopt;
        Shared shared{it->second.source.lock(), it->second.directory.lock()};
        if (!shared.source || !shared.directory)
            return std::nullopt;
        return shared;
    }

    void Add(const std::string& path, const Shared& shared) {
        std::lock_guard lock(mutex_);
        std::erase_if(byPath_, [](const auto& item) { return item.second.directory.expired(); });
        // Replaces an entry for an older content of the same path. Archives still open on that
        // content are unaffected, as they hold their own references.
        byPath_.insert_or_assign(path,
                                 Held{shared.source->identity(), shared.source, shared.directory});
    }

  private:
    // The identity is kept by value, so it can be compared without reviving the source.
    struct Held {
        FileIdentity identity;
        std::weak_ptr<const FileSource> source;
        std::weak_ptr<const ZipArchive::Directory> directory;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Held> byPath_;
};

class MemorySource final : public ZipArchive::Source {
  public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
        // Compared in two steps because offset + size could wrap around. With 100 bytes held, a
        // read of 20 at offset 90 fails as 20 is more than the 10 left.
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            throw ZipError("a read runs past the end of the archive's bytes");
        if (size > 0)  // an empty entry's buffer may be null
            std::memcpy(buffer, bytes_.data() + offset, size);
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

ZipArchive::ZipArchive(std::string description, std::shared_ptr<const Source> source,
                       std::uint64_t base, std::uint64_t size)
    : description_(std::move(description)), source_(std::move(source)), base_(base), size_(size) {}

ZipArchive::~ZipArchive() = default;

// Offsets count from the start of this archive, not of its source. With base_ 1000 and size_ 500,
// a read at 10 goes to source offset 1010, and a read past 500 is refused even where the source
// has more bytes, so a nested archive cannot reach into its surroundings.
void ZipArchive::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    if (offset > size_ || size > size_ - offset)
        throw ZipError(Quoted(description_) + " is not a readable zip archive: a read at " +
                       std::to_string(offset) + " runs past its " + std::to_string(size_) +
                       " bytes");
    source_->ReadAt(base_ + offset, buffer, size);
}

std::unique_ptr<ZipArchive> ZipArchive::OpenFile(std::string_view path) {
    // A NUL inside the path would end it early at c_str(), and a file of a different name would be
    // opened.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        throw core::IoError("cannot open " + Quoted(path) + ": not a file name");
    std::string name(path);
    auto& open = OpenDirectories::Instance();
    struct stat st {};
    // A failed stat is not reported here: control falls through to FileSource, whose own open
    // produces the error.
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        if (auto shared = open.Find(name, FileIdentity(st))) {
            // The source comes from the shared entry together with the directory, so the offsets
            // apply to the very file they were parsed from.
            std::uint64_t size = shared->source->size();
            std::unique_ptr<ZipArchive> archive(new ZipArchive(name, shared->source, 0, size));
            archive->directory_ = std::move(shared->directory);
            return archive;
        }
    auto source = std::make_shared<const FileSource>(name);
    std::uint64_t size = source->size();
    std::unique_ptr<ZipArchive> archive(new ZipArchive(name, source, 0, size));
    archive->ReadDirectory();
    // Added only after ReadDirectory has succeeded, so an archive that fails to parse is never
    // shared.
    open.Add(name, {std::move(source), archive->directory_});
    return archive;
}

std::unique_ptr<ZipArchive> ZipArchive::OpenBytes(std::vector<std::uint8_t> bytes,
                                                  std::string_view description) {
    auto source = std::make_shared<MemorySource>(std::move(bytes));
    // Read before the source is moved into the archive.
    std::uint64_t size = source->size();
    std::unique_ptr<ZipArchive> archive(
        new ZipArchive(std::string(description), std::move(source), 0, size));
    archive->ReadDirectory();
    return archive;
}

std::unique_ptr<ZipArchive> ZipArchive::OpenStoredEntry(std::unique_ptr<ZipArchive> outer,
                                                        std::string_view name,
                                                        std::string_view description) {
    auto index = outer->Find(name);
    if (!index)
        throw core::IoError("cannot open " + Quoted(description) + ": no entry " + Quoted(name) +
                            " in " + Quoted(outer->description()));
    Entry entry = outer->Stat(*index);
    if (entry.encrypted)
        throw ZipError("cannot open " + Quoted(description) + " in place: the entry is encrypted");
    if (!entry.stored)
        throw ZipError("cannot open " + Quoted(description) +
                       " in place: the entry is compressed in " + Quoted(outer->description()) +
                       "; a bundle inside a package must be stored uncompressed");
    const Record& record = outer->At(*index);
    // The new archive's window is record.size bytes long, while DataOffset checks that
    // compressedSize bytes are present. Only when the two are equal does that check cover the
    // whole window.
    if (record.size != record.compressedSize)
        throw ZipError("cannot open " + Quoted(description) + " in place: the entry is stored, " +
                       "yet declares " + std::to_string(record.size) + " bytes in " +
                       std::to_string(record.compressedSize));
    // DataOffset is relative to the outer archive, so the outer base is added to reach the source.
    // An outer base of 1000 and data at 200 give the inner archive base 1200, and deeper nesting
    // adds up in the same way.
    std::uint64_t data = outer->DataOffset(record);
    std::unique_ptr<ZipArchive> archive(
        new ZipArchive(std::string(description), outer->source_, outer->base_ + data, record.size));
    archive->outer_ = std::move(outer);
    archive->ReadDirectory();
    return archive;
}

// Finds the end record, follows it to the central directory and builds the records and the name
// index. directory_ is set as the last step, so a fault on the way leaves no half-built directory
// behind.
void ZipArchive::ReadDirectory() {
    auto fault = [&](std::string_view what) {
        return ZipError(Quoted(description_) +
                        " is not a readable zip archive: " + std::string(what));
    };
    // Also guarantees that the tail below has at least 22 bytes, which the subtraction in the scan
    // relies on.
    if (size_ < kEndSize)
        throw fault("it is too short to hold an end record");
    // The end record is the last 22 bytes plus a comment of at most 64 KiB. Archives rarely
    // carry a long comment, so a short tail is read first and the longest only if needed.
    std::vector<char> tail;
    std::uint64_t tailStart = 0;
    std::optional<std::size_t> end;
    for (std::uint64_t want : {std::uint64_t(kShortTail), std::uint64_t(kEndSize + kMaxComment)}) {
        std::uint64_t tailSize = std::min<std::uint64_t>(size_, want);
        tail.resize(tailSize);
        tailStart = size_ - tailSize;
        ReadAt(tailStart, tail.data(), tail.size());
        // Scans backwards so that the last end record wins. Starting one past the last possible
        // position and decrementing in the test lets position 0 be tried too: a tail of exactly 22
        // bytes is tested once, at 0.
        for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;)
            if (Le32(&tail[at]) == kEndSignature &&
                at + kEndSize + Le16(&tail[at + 20]) <= tail.size()) {
                end = at;
                break;
            }
        if (end || tailSize == size_)
            break;
    }
    if (!end)
        throw fault("it has no end record");
    // Points into `tail`, as `raw` may do later, so the tail must not be resized from here on.
    const char* e = &tail[*end];
    if (Le16(e + 4) != 0 || Le16(e + 6) != 0)
        throw fault("it spans several disks");
    std::uint64_t count = Le16(e + 10);
    std::uint64_t directorySize = Le32(e + 12);
    std::uint64_t directoryOffset = Le32(e + 16);
    std::uint64_t directoryEnd = tailStart + *end;
    // A field with all bits set says that its true value is in the 64-bit end record. One such
    // field is enough to take all three values from there.
    if (count == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
        // The locator lies directly before the end record. The first test keeps this read from
        // starting ahead of the tail buffer.
        if (*end < kEnd64LocatorSize || Le32(e - kEnd64LocatorSize) != kEnd64LocatorSignature)
            throw fault("its end record points to a 64-bit end record that is not there");
        std::uint64_t end64 = Le64(e - kEnd64LocatorSize + 8);
        char record[kEnd64Size];
        if (end64 > directoryEnd || directoryEnd - end64 < kEnd64Size)
            throw fault("its 64-bit end record lies outside the archive");
        ReadAt(end64, record, sizeof record);
        if (Le32(record) != kEnd64Signature)
            throw fault("its 64-bit end record is damaged");
        if (Le32(record + 16) != 0 || Le32(record + 20) != 0)
            throw fault("it spans several disks");
        count = Le64(record + 32);
        directorySize = Le64(record + 40);
        directoryOffset = Le64(record + 48);
        // The directory must now end before the 64-bit record, which itself precedes the ordinary
        // end record.
        directoryEnd = end64;
    }
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset)
        throw fault("its central directory lies outside the archive");
    if (directorySize > kMaxDirectoryBytes)
        throw fault("its central directory is larger than 256 MiB");
    // Each entry takes at least 46 bytes, so a directory of 100 bytes can hold no more than 2.
    // This bounds the reservation below by the directory's real size, and with the 256 MiB limit
    // it keeps entry numbers and name offsets within 32 bits.
    if (count > directorySize / kCentralHeaderSize)
        throw fault("it declares " + std::to_string(count) + " entries, more than its " +
                    std::to_string(directorySize) + "-byte directory can hold");
    auto dir = std::make_shared<Directory>();
    const char* raw = nullptr;
    std::unique_ptr<char[]> ownRaw;
    // A directory that lies wholly in the tail is parsed where it is, saving a second read. In an
    // archive of 3000 bytes the tail starts at 0, so a directory at 2500 is simply &tail[2500].
    if (directoryOffset >= tailStart &&
        directorySize <= tailStart + tail.size() - directoryOffset) {
        raw = &tail[directoryOffset - tailStart];
    } else {
        char* into = RawDirectoryBuffer(directorySize, ownRaw);
        ReadAt(directoryOffset, into, directorySize);
        raw = into;
    }
    std::size_t namesSize = 0;

    dir->records.reserve(count);
    // The index gets at names by record number through this callback. Nothing may be looked up
    // until the names have been copied, since NameOf reads `bytes`, which is still null here.
    dir->byName = std::make_unique<NameIndex>(
        count,
        [](const void* d, std::uint32_t i) {
            const auto& directory = *static_cast<const Directory*>(d);
            return directory.NameOf(directory.records[i]);
        },
        dir.get());
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `at` never exceeds directorySize, because each record is checked to fit before it is
        // added; the subtraction therefore cannot wrap.
        if (directorySize - at < kCentralHeaderSize)
            throw fault("its central directory ends inside entry " + std::to_string(i));
        const char* h = raw + at;
        if (Le32(h) != kCentralSignature)
            throw fault("its central directory is damaged at entry " + std::to_string(i));
        Record r;
        r.flags = Le16(h + 8);
        r.method = Le16(h + 10);
        r.crc = Le32(h + 16);
        r.compressedSize = Le32(h + 20);
        r.size = Le32(h + 24);
        r.nameSize = Le16(h + 28);
        std::size_t extraSize = Le16(h + 30);
        std::size_t commentSize = Le16(h + 32);
        r.localOffset = Le32(h + 42);
        std::size_t recordSize = kCentralHeaderSize + r.nameSize + extraSize + commentSize;
        if (directorySize - at < recordSize)
            throw fault("its central directory ends inside entry " + std::to_string(i));
        r.nameOffset = std::uint32_t(at + kCentralHeaderSize);  // into `raw` until copied out
        namesSize += r.nameSize;
        // 64-bit sizes and offset, in that order, for each field that says so.
        const char* extra = h + kCentralHeaderSize + r.nameSize;
        const char* extraEnd = extra + extraSize;
        // Each extra field is a 2-byte id and a 2-byte length followed by its data. A length that
        // runs past the end stops the walk without a fault, and the values read so far stand.
        while (extraEnd - extra >= 4) {
            std::uint16_t id = Le16(extra);
            std::uint16_t length = Le16(extra + 2);
            const char* field = extra + 4;
            if (extraEnd - field < length)
                break;
            if (id == 0x0001) {
                const char* p = field;
                // Reads the next 8 bytes only if the 32-bit value has all bits set, so `p` moves
                // on only for values that are present. If just the size is marked, an 8-byte field
                // holds it alone, and the other two keep their 32-bit values. The order of the
                // three calls below is therefore fixed.
                auto next = [&](std::uint64_t& value) {
                    if (value != 0xffffffff)
                        return;
                    if (field + length - p < 8)
                        throw fault("entry " + std::to_string(i) + " has a short 64-bit field");
                    value = Le64(p);
                    p += 8;
                };
                next(r.size);
                next(r.compressedSize);
                next(r.localOffset);
            }
            extra = field + length;
        }
        dir->records.push_back(r);
        at += recordSize;
    }
    // Only the names stay: the rest of each header is in its record now.
    dir->bytes = std::make_unique_for_overwrite<char[]>(namesSize);
    dir->size = namesSize;
    std::size_t names = 0;
    // Packs the names together and turns each offset from one into `raw` to one into `bytes`. With
    // no extras or comments, the names \"a.txt\" and \"b\" at raw offsets 46 and 97 move to 0 and
    // 5.
    for (Record& r : dir->records) {
        std::memcpy(dir->bytes.get() + names, raw + r.nameOffset, r.nameSize);
        r.nameOffset = std::uint32_t(names);
        names += r.nameSize;
    }
    // Has to follow the copying, as the index reads the names through the callback.
    dir->duplicateNames = !dir->byName->AddFirst(std::uint32_t(count));
    directory_ = std::move(dir);
}

std::uint64_t ZipArchive::EntryCount() const {
    return directory_->records.size();
}

std::string_view ZipArchive::NameOf(const Record& record) const {
    return directory_->NameOf(record);
}

// The way to a record by an index from outside, checked so that a bad one throws. The reference
// stays good as long as the directory does.
const ZipArchive::Record& ZipArchive::At(std::uint64_t index) const {
    if (index >= directory_->records.size())
        throw ZipError(Quoted(description_) + ": no entry " + std::to_string(index));
    return directory_->records[index];
}

std::optional<std::uint64_t> ZipArchive::Find(std::string_view name,
                                              std::optional<std::uint64_t> hint) const {
    const Directory& d = *directory_;
    // The hint counts only if the name there matches. A wrong or outdated one costs a comparison
    // at most and falls through to the index.
    if (hint && !d.duplicateNames && *hint < d.records.size() && d.NameOf(d.records[*hint]) == name)
        return hint;
    return d.byName->Find(name);
}

ZipArchive::Kind ZipArchive::KindOf(std::uint64_t index) const {
    const Record& r = At(index);
    Kind kind;
    kind.size = r.size;
    // Either sign is enough: the flag bit or the AES method number. An encrypted entry is reported
    // as neither stored nor deflated, so its raw bytes are not taken for content.
    kind.encrypted = (r.flags & kEncryptedFlag) != 0 || r.method == kAesEncrypted;
    kind.stored = !kind.encrypted && r.method == kStored;
    kind.deflated = !kind.encrypted && r.method == kDeflated;
    return kind;
}

ZipArchive::Entry ZipArchive::Stat(std::uint64_t index) const {
    const Record& r = At(index);
    Kind kind = KindOf(index);
    Entry entry;
    entry.name = std::string(NameOf(r));
    entry.size = r.size;
    entry.compressedSize = r.compressedSize;
    entry.encrypted = kind.encrypted;
    entry.stored = kind.stored;
    entry.deflated = kind.deflated;
    return entry;
}

// Gives the offset of the entry's data within this archive and makes sure that all compressedSize
// bytes lie inside it.
std::uint64_t ZipArchive::DataOffset(const Record& record) const {
    char header[kLocalHeaderSize];
    ReadAt(record.localOffset, header, sizeof header);
    if (Le32(header) != kLocalSignature)
        throw ZipError(Quoted(description_) + ": entry " + Quoted(NameOf(record)) +
                       " has no local header where the directory says");
    // The local header's own name and extra lengths are used, as the extra field may differ from
    // the directory's. A header at 100 with a 5-byte name and 28 extra bytes puts the data at 163.
    // The sum cannot wrap, since the read above has shown the header to lie inside the archive.
    std::uint64_t data =
        record.localOffset + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
    if (data > size_ || record.compressedSize > size_ - data)
        throw ZipError(Quoted(description_) + ": entry " + Quoted(NameOf(record)) +
                       " runs past the end of the archive");
    return data;
}

// Checks the limit itself so that going over it gives a warning and a ReadLimitError; the overload
// it calls would throw a ZipError for the same excess.
std::vector<std::uint8_t> ZipArchive::Read(std::uint64_t index,
                                           const core::ReadLimit& limit) const {
    const Record& record = At(index);
    if (record.size > limit.bytes) {
        std::string what = description_ + "!/" + std::string(NameOf(record));
        core::WarnOverLimit(what, limit, record.size);
        throw core::ReadLimitError("cannot read " + core::OverLimitText(what, limit, record.size));
    }
    return Read(index, limit.bytes);
}

void ZipArchive::ReadPieces(std::uint64_t index, const core::ReadLimit& limit,
                            const Piece& piece) const {
    const Record& record = At(index);
    if (record.size > limit.bytes) {
        std::string what = description_ + "!/" + std::string(NameOf(record));
        core::WarnOverLimit(what, limit, record.size);
        throw core::ReadLimitError("cannot read " + core::OverLimitText(what, limit, record.size));
    }
    ReadPieces(index, limit.bytes, piece);
}

// Hands the content on in order, in pieces of at most 256 KiB. The buffer is reused, so a span is
// good only during the call that receives it, and an empty entry produces no call. The checksum is
// known only at the end: if this throws, the pieces already delivered must not be relied on.
void ZipArchive::ReadPieces(std::uint64_t index, std::uint64_t limit, const Piece& piece) const {
    const Record& record = At(index);
    Entry entry = Stat(index);
    auto fault = [&](std::string_view what) { return Fault(entry, what); };
    CheckReadable(entry, limit);
    std::uint64_t data = DataOffset(record);
    // The extra byte keeps the buffer from being empty for an empty entry. Small entries get a
    // small buffer: 10 bytes of content take 11.
    std::vector<std::uint8_t> out(std::min<std::uint64_t>(kInflateChunk, entry.size + 1));
    uLong crc = crc32(0, nullptr, 0);
    auto handOn = [&](std::size_t n) {
        crc = crc32(crc, out.data(), uInt(n));
        piece(std::span<const std::uint8_t>(out.data(), n), entry.size);
    };
    if (entry.stored) {
        for (std::uint64_t at = 0; at < entry.size;) {
            std::size_t n = std::min<std::uint64_t>(out.size(), entry.size - at);
            ReadAt(data + at, out.data(), n);
            handOn(n);
            at += n;
        }
    } else {
        // Each round starts again at the front of the buffer, which works because handOn has
        // finished with the last piece by then. The room is cut to what is left of the declared
        // size.
        Inflate(
            entry, data,
            [&](std::uint64_t done) {
                return std::span<std::uint8_t>(
                    out.data(), std::min<std::uint64_t>(out.size(), entry.size - done));
            },
            handOn);
    }
    if (std::uint32_t(crc) != record.crc)
        throw fault("is corrupt: its checksum does not match");
}

ZipError ZipArchive::Fault(const Entry& entry, std::string_view what) const {
    return ZipError(Quoted(description_) + ": entry " + Quoted(entry.name) + " " +
                    std::string(what));
}

// Inflates an entry's data without owning the output: `into` supplies room for the bytes after the
// first `done`, and `made` is told how many were written there. Returns normally only if the
// stream ends at exactly the declared size; checksums are left to the callers.
void ZipArchive::Inflate(const Entry& entry, std::uint64_t data,
                         const std::function<std::span<std::uint8_t>(std::uint64_t done)>& into,
                         const std::function<void(std::size_t)>& made) const {
    z_stream z{};
    // Negative window bits select raw deflate data, which is what a zip entry holds, with no zlib
    // header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw Fault(entry, "cannot be inflated: out of memory");
    // Frees zlib's state on every way out, including exceptions from ReadAt or the two callbacks.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<char> in(std::min<std::uint64_t>(kInflateChunk, entry.compressedSize + 1));
    std::uint64_t consumed = 0;
    std::uint8_t spare = 0;
    std::uint64_t done = 0;
    for (;;) {
        // Refilled only when zlib has used up the last chunk, since the new one overwrites it in
        // `in`.
        if (z.avail_in == 0 && consumed < entry.compressedSize) {
            std::size_t n = std::min<std::uint64_t>(in.size(), entry.compressedSize - consumed);
            ReadAt(data + consumed, in.data(), n);
            consumed += n;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = uInt(n);
        }
        // With the declared size reached, the stream may still have its end marker to process, so
        // inflate gets one spare byte of room. Data for 11 bytes in an entry that declares 10
        // writes into that byte and is caught, without touching the caller's buffer.
        const bool full = done == entry.size;
        const std::span<std::uint8_t> room = full ? std::span<std::uint8_t>(&spare, 1) : into(done);
        z.next_out = room.data();
        z.avail_out = uInt(room.size());
        int status = inflate(&z, Z_NO_FLUSH);
        const std::size_t written = room.size() - z.avail_out;
        if (full && written > 0)
            throw Fault(entry, "is longer than its declared size");
        if (!full && written > 0) {
            made(written);
            done += written;
        }
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR only says that this call made no progress. While input remains it is worth
        // going round again; with all of it consumed, the stream was cut short.
        bool starved = z.avail_in == 0 && consumed == entry.compressedSize;
        if (status == Z_OK || (status == Z_BUF_ERROR && !starved))
            continue;
        if (status == Z_BUF_ERROR)
            throw Fault(entry, "is truncated: " + std::to_string(done) + " of " +
                                   std::to_string(entry.size) + " bytes");
        throw Fault(entry, std::string("is corrupt: ") + (z.msg ? z.msg : "inflate failed"));
    }
    // The stream can also end properly but too early, which the loop accepts as an end.
    if (done != entry.size)
        throw Fault(entry, "is truncated: " + std::to_string(done) + " of " +
                               std::to_string(entry.size) + " bytes");
}

// Runs before the readers allocate or read content, as the sizes come from the archive and may be
// false. Encryption is tested before the method, because an encrypted entry is neither stored nor
// deflated and would otherwise be reported as unsupported.
void ZipArchive::CheckReadable(const Entry& entry, std::uint64_t limit) const {
    auto fault = [&](std::string_view what) { return Fault(entry, what); };
    if (entry.size > limit)
        throw fault("declares " + std::to_string(entry.size) + " bytes, more than the limit of " +
                    std::to_string(limit));
    if (entry.encrypted)
        throw fault("is encrypted");
    if (!entry.stored && !entry.deflated)
        throw fault("uses an unsupported compression method");
    // A directory may declare any size; allocate only what the entry's data can really give.
    if (entry.compressedSize > size_)
        throw fault("declares " + std::to_string(entry.compressedSize) +
                    " bytes of data, more than the whole archive's " + std::to_string(size_));
    if (entry.stored && entry.size != entry.compressedSize)
        throw fault("is stored, yet declares " + std::to_string(entry.size) + " bytes in " +
                    std::to_string(entry.compressedSize));
    // Dividing avoids the overflow that multiplying the compressed size could cause. An entry
    // declaring 11,000,000 bytes needs at least 10,000 deflated ones, and one below 1100 bytes
    // passes in any case.
    if (entry.deflated && entry.size / kMaxDeflateRatio > entry.compressedSize)
        throw fault("declares " + std::to_string(entry.size) + " bytes, more than its " +
                    std::to_string(entry.compressedSize) + " deflated bytes can hold");
}

// Returns the whole content in one buffer, and only after its checksum has matched, so a caller
// never sees damaged data.
std::vector<std::uint8_t> ZipArchive::Read(std::uint64_t index, std::uint64_t limit) const {
    const Record& record = At(index);
    Entry entry = Stat(index);
    auto fault = [&](std::string_view what) { return Fault(entry, what); };
    CheckReadable(entry, limit);
    std::uint64_t data = DataOffset(record);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.size));
    std::uint32_t crc = 0;
    if (entry.stored) {
        // The callback turns offsets within the entry into offsets within the archive.
        crc = ReadChecksummed(
            [&](std::uint64_t at, std::uint8_t* out, std::size_t n) { ReadAt(data + at, out, n); },
            bytes.data(), bytes.size());
    } else {
        // Inflates straight into the result, so there is nothing to do when bytes arrive. Room is
        // offered at most 1 GiB at a time because zlib counts it in a 32-bit field; larger entries
        // take several rounds.
        Inflate(
            entry, data,
            [&](std::uint64_t done) {
                return std::span<std::uint8_t>(
                    bytes.data() + done, std::min<std::uint64_t>(bytes.size() - done, 1u << 30));
            },
            [](std::size_t) {});
        crc = Crc32(bytes.data(), bytes.size());
    }
    if (crc != record.crc)
        throw fault("is corrupt: its checksum does not match");
    return bytes;
}

}  // namespace storage
