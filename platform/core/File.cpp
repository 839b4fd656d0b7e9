/*
 * Reads and writes whole files, tests and creates paths, and takes path strings apart. Reads go
 * through OpenForRead, which accepts regular files within a ReadLimit and owns the descriptor;
 * ReadWhole gathers one buffer from it, while ReadAllPieces hands out chunks. Both count bytes as
 * they arrive, since a file may outgrow its stated size. Writes go to a temporary beside the
 * target, which is then renamed over it. The Exists tests answer false where the other calls would
 * throw.
 */
#include "core/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/Error.h"
#include "core/ReadLimits.h"

namespace core {
namespace {

// Follows symbolic links, so a link to a regular file counts as one. A failing stat, for a missing
// file or a folder that may not be searched, reads as false.
bool StatIs(std::string_view path, mode_t kind) {
    // A NUL would cut the path short at c_str(), and a different path would be tested.
    if (path.empty() || Path::HasScheme(path) || path.find('\0') != std::string_view::npos)
        return false;
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Reads errno, so call it before anything that may change it.
std::string Describe(std::string_view what, std::string_view path) {
    return std::string(what) + " '" + std::string(path) + "': " + std::strerror(errno);
}

}  // namespace

bool File::Exists(std::string_view path) {
    return StatIs(path, S_IFREG);
}

bool Directory::Exists(std::string_view path) {
    return StatIs(path, S_IFDIR);
}

namespace {

// A regular file open for a read of at most `limit`, its stated size checked against it.
struct OpenForRead {
    // The path is a view and the limit a reference: what they refer to must outlive this object.
    std::string_view path;
    const ReadLimit& limit;
    int fd = -1;
    struct stat st {};

    OpenForRead(std::string_view p, const ReadLimit& l) : path(p), limit(l) {
        if (auto nul = path.find('\0'); nul != std::string_view::npos)
            throw IoError("cannot read '" + std::string(path.substr(0, nul)) +
                          "...': the path contains a NUL byte");
        // Only regular files: a device or a pipe may have no end. Non-blocking, so that opening
        // a FIFO does not wait for a writer; a regular file reads the same either way.
        fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw IoError(Describe("cannot open", path));
        // A constructor that throws runs no destructor, so the refusals from here on close fd
        // themselves.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw IoError("cannot read '" + std::string(path) + "': not a regular file");
        }
        if (std::uint64_t(st.st_size) > limit.bytes) {
            ::close(fd);
            throw Refuse(std::uint64_t(st.st_size));
        }
    }
    ~OpenForRead() { ::close(fd); }
    OpenForRead(const OpenForRead&) = delete;
    OpenForRead& operator=(const OpenForRead&) = delete;

    // Warns, then returns the error for the caller to throw.
    ReadLimitError Refuse(std::uint64_t bytes) const {
        WarnOverLimit(path, limit, bytes);
        return ReadLimitError("cannot read " + OverLimitText(path, limit, bytes));
    }
};

// The whole of a regular file, read straight into the buffer the caller keeps; never more
// than `limit`, even when the file grows while it is read.
template <class Buffer>
Buffer ReadWhole(std::string_view path, const ReadLimit& limit) {
    OpenForRead file(path, limit);
    const int fd = file.fd;
    const struct stat& st = file.st;
    auto refuse = [&](std::uint64_t bytes) { return file.Refuse(bytes); };
    Buffer buffer;
    std::size_t size = 0;
    // One byte past the stated size, so the read that finds the end needs no regrowth; a file
    // that grows while it is read still reads whole.
    buffer.resize(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
    // A 10-byte file gets an 11-byte buffer: typically the first read brings 10 bytes and the
    // second returns 0, which ends the loop.
    for (;;) {
        if (size == buffer.size()) {
            if (size > limit.bytes)
                throw refuse(size);
            // Doubles, but to no more than one byte past the limit, the byte that proves the file
            // too long. With a limit of 15, a full 11-byte buffer grows to 16, not 22, and a size
            // of 16 is refused.
            buffer.resize(std::min<std::uint64_t>(buffer.size() * 2, limit.bytes + 1));
        }
        ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw IoError(Describe("cannot read", path));
        }
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (size > limit.bytes)
        throw refuse(size);
    buffer.resize(size);
    return buffer;
}

}  // namespace

// The spans point into one reused buffer, so piece must use or copy the bytes before it returns.
// Its second argument is the size found at opening, which may differ from the total delivered. An
// empty file makes no call.
void File::ReadAllPieces(
    std::string_view path, const ReadLimit& limit,
    const std::function<void(std::span<const std::uint8_t>, std::uint64_t)>& piece) {
    constexpr std::size_t kPiece = 1u << 20;
    OpenForRead file(path, limit);
    const auto stated = std::uint64_t(file.st.st_size);
    // Between 4 KiB and 1 MiB: a 100-byte file gets 4096 bytes, a 5 MiB file 1 MiB.
    std::vector<std::uint8_t> buffer(std::clamp<std::uint64_t>(stated + 1, 4096, kPiece));
    std::uint64_t size = 0;
    for (;;) {
        ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw IoError(Describe("cannot read", path));
        }
        if (n == 0)
            break;
        // Checked before the piece is handed on: a file that grows past its limit while it
        // is read gives no byte beyond it.
        size += std::uint64_t(n);
        if (size > limit.bytes)
            throw file.Refuse(size);
        piece(std::span(buffer.data(), std::size_t(n)), stated);
    }
}

std::vector<std::uint8_t> File::ReadAllBytes(std::string_view path) {
    return ReadWhole<std::vector<std::uint8_t>>(path, ReadLimits::kWhole);
}

std::vector<std::uint8_t> File::ReadAllBytes(std::string_view path, const ReadLimit& limit) {
    return ReadWhole<std::vector<std::uint8_t>>(path, limit);
}

std::string File::ReadAllText(std::string_view path) {
    return ReadWhole<std::string>(path, ReadLimits::kWhole);
}

std::string File::ReadAllText(std::string_view path, const ReadLimit& limit) {
    return ReadWhole<std::string>(path, limit);
}

// A line ends at CR, LF or the pair CR LF, which counts once. A blank line gives an empty string,
// but a line break at the very end adds no further line, and empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> File::ReadAllLines(std::string_view path) {
    return SplitLines(ReadAllText(path));
}

std::vector<std::string> File::ReadAllLines(std::string_view path, const ReadLimit& limit) {
    return SplitLines(ReadAllText(path, limit));
}

// The rename replaces the target in one step, so a reader opening the path finds the old content
// or the new, not a half-written file. The temporary shares the target's folder because rename
// cannot cross file systems.
void File::WriteAllBytes(std::string_view path, std::string_view bytes) {
    std::string target(path);
    // Unique per write, so that two threads writing one file do not share a temporary.
    static std::atomic<unsigned> writes{0};
    // The process id keeps two processes apart, as the counter does threads: "a.txt" may become
    // "a.txt.tmp-41-0".
    std::string temp = target + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(writes.fetch_add(1, std::memory_order_relaxed));
    {
        // The enclosing block closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw IoError(Describe("cannot create", temp));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::filesystem::remove(temp);
            throw IoError(Describe("cannot write", temp));
        }
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        // Built before the temporary is removed, as that may overwrite errno.
        std::string message = Describe("cannot rename into", target);
        std::filesystem::remove(temp);
        throw IoError(message);
    }
}

// A folder that already exists is not an error.
void Directory::CreateDirectories(std::string_view path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(std::string(path)), ec);
    if (ec)
        throw IoError("cannot create folder '" + std::string(path) + "': " + ec.message());
}

// Both "a" and "a/" combined with "b" give "a/b"; if one side is empty, the other comes back
// unchanged.
std::string Path::Combine(std::string_view left, std::string_view right) {
    if (left.empty())
        return std::string(right);
    if (right.empty())
        return std::string(left);
    std::string joined(left);
    if (joined.back() != '/')
        joined += '/';
    joined += right;
    return joined;
}

// Either slash separates, and a path ending in one gives an empty name.
std::string Path::GetFileName(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar", and ".cfg" an empty string.
std::string Path::GetFileNameWithoutExtension(std::string_view path) {
    std::string name = GetFileName(path);
    auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

// Drops the last separator along with the name: "a/b/c.txt" gives "a/b", and a bare name an empty
// string.
std::string Path::GetDirectoryName(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace core
