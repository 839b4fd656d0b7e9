#include "runtime/PrecompiledExports.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>

#include "core/Error.h"
#include "core/Trace.h"
#include "runtime/ElfImage.h"
#include "runtime/PublicKey.h"
#include "runtime/Sha256.h"

namespace runtime {
namespace {

PrecompiledExports::Identity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, static_cast<long>(info.st_mtim.tv_sec),
            static_cast<long>(info.st_mtim.tv_nsec)};
}

// A whole file mapped read-only: the pages a reader touches are all that is read, so a
// precompiled library's export table costs its headers and symbol tables, not its debug
// information.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw core::IoError("cannot open '" + path + "'");
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
            ::close(fd);
            throw core::IoError("'" + path + "' is not a readable file");
        }
        identity_ = IdentityOf(info);
        size_ = static_cast<std::size_t>(info.st_size);
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data_ == MAP_FAILED)
            throw core::IoError("cannot map '" + path + "'");
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { ::munmap(data_, size_); }

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(data_), size_};
    }
    const PrecompiledExports::Identity& identity() const { return identity_; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    PrecompiledExports::Identity identity_;
};

// The key, empty message and signature of the first Ed25519 test vector of RFC 8032: a check
// that holds, so libcrypto runs the whole verification.
constexpr std::array<std::uint8_t, PublicKey::kSize> kVectorKey = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
constexpr std::array<std::uint8_t, PublicKey::kSignatureSize> kVectorSignature = {
    0xe5, 0x56, 0x43, 0x00, 0xc3, 0x60, 0xac, 0x72, 0x90, 0x86, 0xe2, 0xcc, 0x80, 0x6e, 0x82, 0x8a,
    0x84, 0x87, 0x7f, 0x1e, 0xb8, 0xe5, 0xd9, 0x74, 0xd8, 0x73, 0xe0, 0x65, 0x22, 0x49, 0x01, 0x55,
    0x5f, 0xb8, 0x82, 0x15, 0x90, 0xa3, 0x3b, 0xac, 0xc6, 0x1e, 0x39, 0x70, 0x1c, 0xf9, 0xb4, 0x6b,
    0xd2, 0x5b, 0xf5, 0xf0, 0x59, 0x5b, 0xbe, 0x24, 0x65, 0x51, 0x41, 0x43, 0x8e, 0x7a, 0x10, 0x0b};

}  // namespace

PrecompiledExports::Read::Read(const std::string& path) {
    const MappedFile file(path);
    names = ElfImage::Parse(file.bytes()).exportedSymbols();
    identity = file.identity();
}

PrecompiledExports::PrecompiledExports(std::vector<std::string> locations) {
    for (auto& location : locations) {
        slots_.push_back(std::make_unique<Slot>());
        slots_.back()->location = std::move(location);
    }
    thread_ = std::thread([this] { ReadAhead(); });
}

PrecompiledExports::~PrecompiledExports() {
    Join();
}

void PrecompiledExports::Join() {
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

void PrecompiledExports::ReadAhead() {
    // Named only for a trace: a name takes a thread number that an unnamed thread's log
    // lines would otherwise show.
    if (core::Trace::enabled())
        core::Trace::NameThread("runtime warm-up");
    try {
        core::TraceSpan span("runtime warm-up", "SHA-256");
        (void)Sha256::Of({});
    } catch (...) {
        // The metadata images meet the same fault and report it.
    }
    for (auto& slot : slots_) {
        std::unique_lock lock(slot->mutex, std::try_to_lock);
        if (!lock.owns_lock() || slot->taken)
            continue;  // being read, or read, where it is needed
        try {
            core::TraceSpan span("precompiled exports", slot->location);
            slot->read.emplace(slot->location);
        } catch (...) {
            // Take reads it again and reports the fault.
        }
    }
    try {
        core::TraceSpan span("runtime warm-up", "Ed25519");
        (void)PublicKey::FromRaw(kVectorKey).Verify({}, kVectorSignature);
    } catch (...) {
        // A module's check meets the same fault and reports it.
    }
}

std::vector<std::string> PrecompiledExports::Take(const std::string& location) {
    for (auto& slot : slots_) {
        if (slot->location != location)
            continue;
        std::lock_guard lock(slot->mutex);
        const bool first = !slot->taken;
        slot->taken = true;
        std::optional<Read> read = std::move(slot->read);
        slot->read.reset();
        if (first && read) {
            struct stat info {};
            if (::stat(location.c_str(), &info) == 0 && IdentityOf(info) == read->identity)
                return std::move(read->names);
        }
        break;
    }
    return Read(location).names;
}

}  // namespace runtime
