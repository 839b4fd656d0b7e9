/*
 * Writes a ZIP archive without zip64, using several threads. AddFile and AddBytes only collect
 * entries; Write then sorts them, compresses in parallel, fixes every offset, writes the contents
 * in parallel, and adds the headers last. This order matters: offsets depend on compressed sizes,
 * and a stored file's checksum is known only once its data has been copied. Threads share the
 * output descriptor but each works on its own entry at its own offset, so entries need no lock.
 * Prepare replaces contents in place, so a writer is good for one Write.
 */
#include "ArchiveWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "Progress.h"
#include "TemporaryFile.h"
#include "core/Error.h"

namespace pack {
namespace {

// The largest size or offset that the 32-bit fields of a ZIP without zip64 can hold.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// Small enough that what a read brings in is still in cache when it is checksummed and written.
constexpr std::size_t kChunk = 256u << 10;

// ZIP numbers are little-endian, whatever the host's byte order: 0x0800 is written as the bytes 00
// 08.
void Put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// Keeps the low 32 bits only. Layout and CentralDirectory refuse larger sizes and offsets before
// they are written here.
void Put32(std::string& out, std::uint64_t value) {
    Put16(out, static_cast<std::uint32_t>(value & 0xffff));
    Put16(out, static_cast<std::uint32_t>((value >> 16) & 0xffff));
}

// Closes on every path out.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // A throwing constructor skips the destructor, so close never sees the negative
        // descriptor.
        if (fd_ < 0)
            throw core::IoError("cannot read " + path + ": " + std::strerror(errno));
    }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Up to `size` bytes at `offset`; fewer only at the end of the file.
    std::size_t ReadAt(char* into, std::size_t size, off_t offset) const {
        std::size_t done = 0;
        while (done < size) {
            // pread may return less than asked without being at the end, so the loop goes on until
            // the buffer is full or a read gives 0. It takes an explicit offset and leaves the
            // file position alone.
            ssize_t n = ::pread(fd_, into + done, size - done, offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw core::IoError("cannot read " + path_ + ": " + std::strerror(errno));
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

  private:
    std::string path_;
    int fd_;
};

core::IoError Changed(const std::string& path) {
    return core::IoError("cannot read " + path + ": it changed while it was packed");
}

// Continues a running checksum, starting from 0, so a file can be fed chunk by chunk. zlib takes
// the length as a uInt, hence the 1 GiB parts: 2.5 GiB takes three rounds.
std::uint32_t Crc(std::uint32_t crc, const char* data, std::size_t size) {
    while (size > 0) {
        const uInt part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), part));
        data += part;
        size -= part;
    }
    return crc;
}

std::string Deflate(const std::string& bytes) {
    // Negative window bits ask for a raw deflate stream, without the zlib header and trailer,
    // which is what a ZIP entry holds.
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw core::IoError("zlib cannot start compressing");
    // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    // The length is taken and the stream released before the status is checked, so the failure
    // path frees zlib's memory too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw core::IoError("zlib cannot compress");
    return out;
}

// Runs work(i) for i in [0, count) on up to `threads` threads; the first failure stops the
// rest and is rethrown here.
template <typename Work>
void Parallel(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex mutex;
    auto run = [&] {
        // The failure flag is tested before an index is claimed, and the atomic increment hands
        // out each index once. Items already running when another fails still finish.
        for (std::size_t i; !failed && (i = next++) < count;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works as well: 4 threads and 10 items start 3 more,
    // while a single item starts none.
    for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t)
        pool.emplace_back(run);
    run();
    // The workers use this function's locals by reference, so all must have ended before it
    // returns or rethrows.
    for (auto& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace

void ArchiveWriter::Declare(const std::string& name) {
    // The name's length goes into a 16-bit field, hence the 0xffff limit. Both Add methods call
    // this before storing the entry, so a refused name leaves no entry behind.
    if (name.empty() || name.front() == '/' || name.back() == '/' ||
        name.find('\0') != std::string::npos || name.size() > 0xffff)
        throw core::FormatError("'" + name + "' is not an entry name");
    if (!names_.insert(name).second)
        throw core::FormatError("'" + name + "' is added twice");
}

void ArchiveWriter::AddFile(std::string name, std::string sourcePath, Method method, bool aligned) {
    struct stat info {};
    if (::stat(sourcePath.c_str(), &info) != 0)
        throw core::IoError("cannot read " + sourcePath + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw core::IoError("cannot read " + sourcePath + ": not a file");
    Declare(name);
    Entry entry;
    entry.name = std::move(name);
    entry.source = std::move(sourcePath);
    // Alignment overrides the method asked for: an aligned entry is stored even if the caller
    // passed Deflate.
    entry.method = aligned ? Method::Store : method;
    entry.aligned = aligned;
    // This size is binding: later reads compare the file with it and throw if it has grown or
    // shrunk. total_ sums these original sizes, the same unit that is reported to progress.
    entry.size = static_cast<std::uint64_t>(info.st_size);
    total_ += entry.size;
    entries_.push_back(std::move(entry));
}

void ArchiveWriter::AddBytes(std::string name, std::string bytes, Method method) {
    Declare(name);
    Entry entry;
    entry.name = std::move(name);
    // Must be read before the move below empties the string.
    entry.size = bytes.size();
    entry.bytes = std::move(bytes);
    entry.method = method;
    total_ += entry.size;
    entries_.push_back(std::move(entry));
}

void ArchiveWriter::Prepare(Entry& entry, Progress* progress) const {
    if (entry.method == Method::Store) {
        // A stored file's size is enough for Layout, so its checksum and progress wait for
        // WriteData, which saves reading it twice. Bytes in memory are finished here, so each
        // entry is counted once.
        entry.dataSize = entry.size;
        if (entry.source.empty()) {
            entry.crc = Crc(0, entry.bytes.data(), entry.bytes.size());
            if (progress)
                progress->Add(entry.size);
        }
        return;
    }
    if (!entry.source.empty()) {
        DeflateFile(entry, progress);
        return;
    }
    // ZIP checksums cover the uncompressed content, so this must run before Deflate's result
    // replaces the bytes.
    entry.crc = Crc(0, entry.bytes.data(), entry.bytes.size());
    entry.bytes = Deflate(entry.bytes);
    entry.deflated = true;
    entry.dataSize = entry.bytes.size();
    if (progress)
        progress->Add(entry.size);
}

void ArchiveWriter::DeflateFile(Entry& entry, Progress* progress) const {
    ReadOnlyFile file(entry.source);
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw core::IoError("zlib cannot start compressing");
    // Releases zlib's state on the normal path and on each throw below.
    struct End {
        z_stream* stream;
        ~End() { deflateEnd(stream); }
    } end{&stream};
    // The choice goes by the original size, as the deflated size is not known yet. The temporary
    // file lives as long as the entry's shared pointer and vanishes when it is closed.
    if (entry.size > kInMemoryBytes) {
        entry.spill = std::shared_ptr<std::FILE>(std::tmpfile(), [](std::FILE* f) {
            if (f)
                std::fclose(f);
        });
        if (!entry.spill)
            throw core::IoError("cannot make a temporary file to deflate " + entry.source + ": " +
                                std::strerror(errno));
    }
    // The extra byte exposes a file that has grown: for a recorded size of 10 the buffer takes 11,
    // and reading 11 fails at once. It also keeps the buffer non-empty for an empty file, where a
    // zero-length read would prove nothing.
    std::vector<char> in(std::min<std::uint64_t>(kChunk, entry.size + 1));
    std::vector<char> out(kChunk);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t n = file.ReadAt(in.data(), in.size(), static_cast<off_t>(done));
        if (done + n > entry.size)
            throw Changed(entry.source);
        entry.crc = Crc(entry.crc, in.data(), n);
        done += n;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(n);
        // A read of 0 bytes marks the end of the file, and only then is zlib told to finish. The
        // outer loop therefore makes one last round without input.
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&stream, flush);
            const std::size_t made = out.size() - stream.avail_out;
            if (entry.spill) {
                if (std::fwrite(out.data(), 1, made, entry.spill.get()) != made)
                    throw core::IoError("cannot write the temporary file deflating " +
                                        entry.source + ": " + std::strerror(errno));
            } else {
                entry.bytes.append(out.data(), made);
            }
            // A completely filled output buffer may mean that zlib holds more, so the call is
            // repeated until some room is left over.
            entry.dataSize += made;
        } while (stream.avail_out == 0);
        if (progress)
            progress->Add(n);
        if (status == Z_STREAM_END)
            break;
    }
    // Growth was caught inside the loop; this catches a file that ended early.
    if (done != entry.size)
        throw Changed(entry.source);
    // WriteData reads the spill through its descriptor, bypassing stdio, so buffered bytes must
    // reach the file first.
    if (entry.spill && std::fflush(entry.spill.get()) != 0)
        throw core::IoError("cannot write the temporary file deflating " + entry.source);
    entry.deflated = true;
    // With the source cleared, WriteData takes the deflated data from the spill or from bytes
    // instead of copying the original file.
    entry.source.clear();
}

void ArchiveWriter::Layout() {
    if (entries_.size() > 0xffff)
        throw core::FormatError("an archive holds at most 65535 entries here (no zip64)");
    std::uint64_t at = 0;
    for (Entry& entry : entries_) {
        entry.headerOffset = at;
        // A local header has 30 fixed bytes before the name. If the alignment were 4096, a first
        // entry with a 5-byte name would have its data at 35 and get 4061 bytes of padding. Data
        // at 4092 would need 4, too few for the record, and so would get 4100.
        std::uint64_t data = at + 30 + entry.name.size();
        entry.padding = 0;
        if (entry.aligned && data % kAlignment != 0) {
            std::uint64_t padding = kAlignment - data % kAlignment;
            if (padding < 6)  // room for the record's id, size and alignment
                padding += kAlignment;
            entry.padding = static_cast<std::uint16_t>(padding);
        }
        at = data + entry.padding + entry.dataSize;
        // The original size is checked separately, since a huge file may deflate to little yet its
        // size still needs a 32-bit field.
        if (entry.size > kMax32 || at > kMax32)
            throw core::FormatError("the archive would reach 4 GiB at '" + entry.name +
                                    "'; larger archives (zip64) are not written");
    }
    // The central directory starts where the last entry's data ends.
    end_ = at;
}

void ArchiveWriter::WriteData(Entry& entry, int fd, const std::string& target,
                              Progress* progress) const {
    auto write = [&](const char* data, std::size_t size, std::uint64_t offset) {
        while (size > 0) {
            ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that makes no progress is reported as an I/O error, as retrying it could
            // loop forever.
            if (n <= 0)
                throw core::IoError("cannot write " + target + ": " +
                                    std::strerror(n == 0 ? EIO : errno));
            data += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
    };
    // Must match the position Layout computed, or data would land on a header or on a neighbouring
    // entry.
    const std::uint64_t data = entry.headerOffset + 30 + entry.name.size() + entry.padding;
    if (entry.spill) {
        const int spill = ::fileno(entry.spill.get());
        std::vector<char> buffer(kChunk);
        for (std::uint64_t done = 0; done < entry.dataSize;) {
            ssize_t n = ::pread(spill, buffer.data(), buffer.size(), static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            // dataSize counted each byte put into the spill, so an early end is a failure, not a
            // normal stop.
            if (n <= 0)
                throw core::IoError("cannot read back the deflated " + entry.name);
            write(buffer.data(), static_cast<std::size_t>(n), data + done);
            done += static_cast<std::uint64_t>(n);
        }
        return;
    }
    if (entry.source.empty()) {
        write(entry.bytes.data(), entry.bytes.size(), data);
        return;
    }
    ReadOnlyFile file(entry.source);
    std::vector<char> buffer(std::min<std::uint64_t>(kChunk, entry.size + 1));
    std::uint32_t crc = 0;
    std::uint64_t done = 0;
    for (;;) {
        std::size_t n = file.ReadAt(buffer.data(), buffer.size(), static_cast<off_t>(done));
        if (n == 0)
            break;
        // Checked before writing: extra bytes from a grown file would otherwise run into the next
        // entry's space.
        if (done + n > entry.size)
            throw Changed(entry.source);
        crc = Crc(crc, buffer.data(), n);
        write(buffer.data(), n, data + done);
        done += n;
        if (progress)
            progress->Add(n);
    }
    if (done != entry.size)
        throw Changed(entry.source);
    // Only this thread touches this entry; the headers are written after every thread ends.
    entry.crc = crc;
}

// What the local header and the directory record both hold, from "version needed" to the
// name's length.
void ArchiveWriter::PutEntryFields(std::string& out, const Entry& entry) const {
    Put16(out, 20);      // version needed: 2.0
    Put16(out, 0x0800);  // names are UTF-8
    // Method 8 is deflate and 0 is stored. The checksum and both sizes are already known here, so
    // no data descriptor has to follow the contents.
    Put16(out, entry.deflated ? 8 : 0);
    Put16(out, time_.dosTime);
    Put16(out, time_.dosDate);
    Put32(out, entry.crc);
    Put32(out, entry.dataSize);
    Put32(out, entry.size);
    Put16(out, static_cast<std::uint32_t>(entry.name.size()));
}

std::string ArchiveWriter::LocalHeader(const Entry& entry) const {
    std::string out;
    Put32(out, 0x04034b50);
    PutEntryFields(out, entry);
    // The padding is the local header's extra field, so this is that field's length.
    Put16(out, entry.padding);
    out += entry.name;
    if (entry.padding > 0) {
        Put16(out, kAlignmentRecord);
        // The record's size leaves out its own 4 bytes of id and size. For a padding of 4061 it
        // says 4057: 2 bytes of alignment and 4055 zeros.
        Put16(out, entry.padding - 4u);
        Put16(out, kAlignment);
        out.append(entry.padding - 6u, '\0');
    }
    return out;
}

std::string ArchiveWriter::CentralDirectory(std::uint64_t at) const {
    std::string out;
    for (const Entry& entry : entries_) {
        Put32(out, 0x02014b50);
        Put16(out, (3u << 8) | 20);  // made by: Unix, 2.0
        PutEntryFields(out, entry);
        // The padding exists only in the local header, so the directory record has no extra field
        // even for aligned entries.
        Put16(out, 0);  // extra
        Put16(out, 0);  // comment
        Put16(out, 0);  // disk
        Put16(out, 0);  // internal attributes
        // The upper 16 bits hold the Unix mode: a regular file with permissions 644.
        Put32(out, static_cast<std::uint64_t>(0100644) << 16);
        Put32(out, entry.headerOffset);
        out += entry.name;
    }
    const std::uint64_t size = out.size();
    // Layout checked only up to the end of the data; the directory itself can still cross the
    // limit.
    if (at + size > kMax32)
        throw core::FormatError(
            "the archive would reach 4 GiB; larger archives (zip64) are "
            "not written");
    Put32(out, 0x06054b50);
    // Both disk numbers are 0, as the archive is in one piece. The entry count appears twice, for
    // this disk and for the whole archive.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries_.size()));
    Put16(out, static_cast<std::uint32_t>(entries_.size()));
    Put32(out, size);
    Put32(out, at);
    Put16(out, 0);
    return out;
}

void ArchiveWriter::Write(std::string_view path, Progress* progress) {
    // Makes the archive's order independent of the order of the Add calls. It must come first, as
    // the later steps use indexes and offsets based on this order.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    Parallel(entries_.size(), kThreads, [&](std::size_t i) { Prepare(entries_[i], progress); });
    Layout();
    TemporaryFile out(path);
    // Sets the length up to the directory, so threads can fill their ranges in any order.
    if (::ftruncate(out.fd(), static_cast<off_t>(end_)) != 0)
        throw core::IoError("cannot write " + out.target() + ": " + std::strerror(errno));
    Parallel(entries_.size(), kThreads,
             [&](std::size_t i) { WriteData(entries_[i], out.fd(), out.target(), progress); });
    // Runs after the parallel copy has ended, because WriteData sets the checksum of stored files.
    for (const Entry& entry : entries_)
        out.WriteAt(LocalHeader(entry), static_cast<off_t>(entry.headerOffset));
    out.WriteAt(CentralDirectory(end_), static_cast<off_t>(end_));
    // Reached only if every step above succeeded; an exception leaves the output uncommitted.
    out.Commit();
}

}  // namespace pack
