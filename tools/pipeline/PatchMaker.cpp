/*
 * Makes a patch by compressing the target with zstd, with the base as a prefix, so stretches that
 * also occur in the base cost few bytes. The path form of Make() maps both files and passes their
 * bytes to the span form, which sets the context up anew, compresses into a bounded buffer and
 * returns nothing when the result is over the limit. Unpacking needs the same base bytes. A maker
 * can serve many calls, but one at a time.
 */
#include "pipeline/PatchMaker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Error.h"

namespace pipeline {
namespace {

// A whole file mapped read-only, so a base and a target of a gigabyte each cost page cache,
// not heap.
class MappedFile {
  public:
    // A constructor that throws gets no destructor call, so each failure after open() closes the
    // descriptor itself.
    explicit MappedFile(std::string_view path) : path_(path) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw core::IoError("cannot open " + path_ + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw core::IoError(path_ + " is not a regular file");
        }
        size_ = static_cast<std::size_t>(st.st_size);
        // mmap() refuses a length of 0, so an empty file keeps a null data_ and gives an empty
        // span.
        if (size_ > 0) {
            void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at == MAP_FAILED) {
                // Saved because close() may change errno.
                const int error = errno;
                ::close(fd);
                throw core::IoError("cannot map " + path_ + ": " + std::strerror(error));
            }
            // The mapping stays valid after the descriptor is closed below.
            data_ = static_cast<const std::uint8_t*>(at);
            ::madvise(at, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    // A copy would unmap the same pages twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    std::string path_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// zstd returns sizes and error codes in the same size_t; this turns a code into an exception that
// names the failed step.
void Check(std::size_t result, const char* what) {
    if (ZSTD_isError(result))
        throw core::FormatError(std::string("zstd cannot ") + what + ": " +
                                ZSTD_getErrorName(result));
}

}  // namespace

void PatchMaker::Free::operator()(ZSTD_CCtx_s* context) const {
    ZSTD_freeCCtx(context);
}

PatchMaker::PatchMaker(int level) : context_(ZSTD_createCCtx()), level_(level) {
    if (!context_)
        throw core::FormatError("zstd cannot make a compression context: out of memory");
}

PatchMaker::~PatchMaker() = default;
PatchMaker::PatchMaker(PatchMaker&&) noexcept = default;
PatchMaker& PatchMaker::operator=(PatchMaker&&) noexcept = default;

// Finds the smallest power of two that covers base and target together, within zstd's bounds. For
// 5 MiB and 4 MiB, 2^23 (8 MiB) falls short of 9 MiB, so the result is 24.
int PatchMaker::WindowLog(std::uint64_t baseSize, std::uint64_t targetSize) {
    // A match may reach from the target's last byte to the base's first.
    const std::uint64_t reach = baseSize + targetSize;
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    int log = bounds.lowerBound;
    // When the upper bound stops the loop, the window is smaller than `reach` and the farthest
    // parts of the base may go unmatched.
    while (log < bounds.upperBound && (std::uint64_t{1} << log) < reach)
        ++log;
    return log;
}

std::optional<std::string> PatchMaker::Make(std::string_view basePath, std::string_view targetPath,
                                            std::uint64_t limit) {
    MappedFile base(basePath);
    MappedFile target(targetPath);
    return Make(base.bytes(), target.bytes(), limit);
}

std::optional<std::string> PatchMaker::Make(std::span<const std::uint8_t> base,
                                            std::span<const std::uint8_t> target,
                                            std::uint64_t limit) {
    ZSTD_CCtx* cctx = context_.get();
    // Drops the parameters and prefix of the previous call, and also a frame broken off for lack
    // of room, so a maker stays usable after a refusal.
    Check(ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters), "reset");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level_), "set the level");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLog(base.size(), target.size())),
          "set the window");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1),
          "match over long distances");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), "record the size");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0), "drop the checksum");
    Check(ZSTD_CCtx_setPledgedSrcSize(cctx, target.size()), "take the size");
    // The base is only referenced: it must stay mapped until the frame is made.
    Check(ZSTD_CCtx_refPrefix(cctx, base.data(), base.size()), "take the base");

    // One byte past the limit tells "too large" from "exactly the limit".
    const std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(
                                     limit, ZSTD_compressBound(target.size()))) +
                                 1;
    // Left unwritten past what zstd writes, so a large limit costs no resident memory.
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    const std::size_t written =
        ZSTD_compress2(cctx, buffer.get(), capacity, target.data(), target.size());
    if (ZSTD_isError(written)) {
        if (ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall)
            return std::nullopt;
        // Throws for errors other than lack of room, so `written` is a real size from here on.
        Check(written, "make the patch");
    }
    // With a limit of 600 the buffer has at most 601 bytes: a frame of 601 is refused here, and a
    // larger one has already ended as dstSize_tooSmall.
    if (written > limit)
        return std::nullopt;
    return std::string(buffer.get(), written);
}

}  // namespace pipeline
