#include "net/PatchApplier.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
// The frame header reader is in the part of the API the shared library exports but does not
// promise across versions; the build pins the package.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "net/Sha256.h"

namespace net::detail {
namespace {

static_assert(PatchApplier::kMaxWindowLog <= ZSTD_WINDOWLOG_MAX_64);

[[noreturn]] void Fail(std::string_view label, const std::string& why) {
    throw PatchError("patch of " + std::string(label) + ": " + why);
}

// A mapping of a whole file, unmapped by the destructor. Empty files have none.
class Mapping {
  public:
    Mapping(int fd, std::size_t size, int protection, int flags) : size_(size) {
        if (size == 0)
            return;
        void* address = ::mmap(nullptr, size, protection, flags, fd, 0);
        if (address == MAP_FAILED)
            throw core::IoError(std::strerror(errno));
        data_ = static_cast<std::uint8_t*>(address);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data_)
            ::munmap(data_, size_);
    }

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    void Advise(int advice) const {
        if (data_)
            ::madvise(data_, size_, advice);
    }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_;
};

struct FreeDCtx {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

std::uint64_t SizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw core::IoError(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw core::IoError("not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

Descriptor Open(const FolderHandle& root, std::string_view relative, std::string_view label,
                int flags) {
    try {
        auto fd = root.OpenFile(relative, flags);
        if (!fd)
            Fail(label, root.PathOf(relative) + " is missing");
        return std::move(*fd);
    } catch (const core::IoError& e) {
        Fail(label, e.message());
    }
}

std::size_t Fits(std::uint64_t size, std::string_view label) {
    if (size > SIZE_MAX)
        Fail(label, "the file does not fit the address space");
    return static_cast<std::size_t>(size);
}

}  // namespace

PatchApplier::PatchApplier(int maxWindowLog) : maxWindowLog_(maxWindowLog) {
    if (maxWindowLog < ZSTD_WINDOWLOG_MIN || maxWindowLog > kMaxWindowLog)
        throw NetError("a patch window bound of 2^" + std::to_string(maxWindowLog) +
                       " bytes is outside zstd's range");
}

void PatchApplier::CheckFrame(std::span<const std::uint8_t> patch, std::uint64_t targetSize,
                              int maxWindowLog, std::string_view label) {
    ZSTD_frameHeader header{};
    std::size_t need = ZSTD_getFrameHeader(&header, patch.data(), patch.size());
    if (ZSTD_isError(need) && ZSTD_getErrorCode(need) == ZSTD_error_frameParameter_windowTooLarge)
        Fail(label,
             "the frame's window is past zstd's bound of 2^" + std::to_string(ZSTD_WINDOWLOG_MAX));
    if (ZSTD_isError(need))
        Fail(label, std::string("not a zstd frame: ") + ZSTD_getErrorName(need));
    if (need != 0)
        Fail(label, "truncated in its frame header");
    if (header.frameType != ZSTD_frame)
        Fail(label, "a skippable frame, not a patch");
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
        Fail(label, "the frame does not declare its content size");
    if (header.frameContentSize != targetSize)
        Fail(label, "the frame makes " + std::to_string(header.frameContentSize) +
                        " bytes, the catalog says " + std::to_string(targetSize));
    if (header.windowSize > (std::uint64_t{1} << maxWindowLog))
        Fail(label, "the frame's window of " + std::to_string(header.windowSize) +
                        " bytes is past the bound of 2^" + std::to_string(maxWindowLog));
    if (header.dictID != 0)
        Fail(label,
             "the frame names dictionary " + std::to_string(header.dictID) + ", not its base");
    // One frame, whole: a second one would decode without the base, a cut one fails later.
    std::size_t frame = ZSTD_findFrameCompressedSize(patch.data(), patch.size());
    if (ZSTD_isError(frame))
        Fail(label, std::string("the frame is cut or corrupt: ") + ZSTD_getErrorName(frame));
    if (frame != patch.size())
        Fail(label, "holds " + std::to_string(patch.size() - frame) + " bytes after its frame");
}

void PatchApplier::Apply(const FolderHandle& root, const Paths& paths) const {
    const std::string_view label = paths.label.empty() ? paths.output : paths.label;
    Descriptor patchFd = Open(root, paths.patch, label, O_RDONLY);
    Descriptor baseFd = Open(root, paths.base, label, O_RDONLY);
    Descriptor outFd = Open(root, paths.output, label, O_RDWR | O_CREAT | O_TRUNC);
    const std::size_t size = Fits(paths.size, label);
    try {
        Mapping patch(patchFd.get(), Fits(SizeOf(patchFd.get()), label), PROT_READ, MAP_PRIVATE);
        CheckFrame(patch.bytes(), paths.size, maxWindowLog_, label);
        Mapping base(baseFd.get(), Fits(SizeOf(baseFd.get()), label), PROT_READ, MAP_PRIVATE);
        if (size == 0)
            Fail(label, "an empty target is never patched");
        // Reserved blocks: a full disk is an error here, never SIGBUS on a written page.
        int error = ::posix_fallocate(outFd.get(), 0, static_cast<off_t>(size));
        if (error != 0)
            Fail(label, "cannot size " + root.PathOf(paths.output) + ": " + std::strerror(error));
        Mapping out(outFd.get(), size, PROT_READ | PROT_WRITE, MAP_SHARED);
        base.Advise(MADV_SEQUENTIAL);
        patch.Advise(MADV_SEQUENTIAL);
#ifdef MADV_POPULATE_WRITE
        // One call makes every page writable; faulting them one by one costs more than the
        // decode. Kernels before 5.14 refuse it and fault as the decoder writes.
        out.Advise(MADV_POPULATE_WRITE);
#endif

        std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
        if (!dctx)
            Fail(label, "out of memory for the decoder");
        std::size_t code = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, maxWindowLog_);
        if (!ZSTD_isError(code))
            code = ZSTD_DCtx_refPrefix(dctx.get(), base.data(), base.size());
        if (!ZSTD_isError(code))
            code = ZSTD_decompressDCtx(dctx.get(), out.data(), size, patch.data(), patch.size());
        if (ZSTD_isError(code))
            Fail(label, std::string("cannot decode: ") + ZSTD_getErrorName(code));
        if (code != size)
            Fail(label, "decoded " + std::to_string(code) + " bytes, the catalog says " +
                            std::to_string(size));
        Sha256 hash;
        hash.Update(out.bytes());
        std::string got = hash.FinishHex();
        if (got != paths.sha256)
            Fail(label, "the result's SHA-256 " + got + " does not match the catalog's " +
                            std::string(paths.sha256));
    } catch (const core::IoError& e) {
        Fail(label, e.message());
    }
}

void PatchApplier::Sync(const FolderHandle& root, std::string_view output) {
    auto fd = root.OpenFile(output, O_RDONLY);
    if (!fd || ::fsync(fd->get()) != 0)
        throw PatchError("cannot sync " + root.PathOf(output) + ": " +
                         std::strerror(fd ? errno : ENOENT));
}

}  // namespace net::detail
