/*
 * Computes zlib's CRC-32 over a buffer, either one already filled or one being filled by a reader
 * callback. For large reads the calling thread publishes its progress in an atomic, and a helper
 * thread sums the bytes behind that mark.
 */
#include "storage/Checksum.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace storage {
namespace {

// Below this a helper thread costs more than it saves.
constexpr std::size_t kTrailedFrom = 4u << 20;
constexpr std::size_t kStep = 1u << 20;

}  // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a 32-bit uInt, so larger buffers go in pieces of at most 1 GiB,
        // each continuing the running sum.
        auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, bytes, n);
        bytes += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t ReadChecksummed(
    const std::function<void(std::uint64_t, std::uint8_t*, std::size_t)>& read, std::uint8_t* out,
    std::size_t size) {
    if (size < kTrailedFrom) {
        read(0, out, size);
        return Crc32(out, size);
    }
    // `ready` is how far the reads have come; SIZE_MAX stops the helper after a failed read.
    std::atomic<std::size_t> ready{0};
    uLong crc = crc32(0L, Z_NULL, 0);
    std::thread helper([&] {
        std::size_t summed = 0;
        while (summed < size) {
            std::size_t now = ready.load(std::memory_order_acquire);
            if (now == SIZE_MAX)
                return;
            if (now == summed) {
                ready.wait(now, std::memory_order_acquire);
                continue;
            }
            crc = crc32(crc, out + summed, static_cast<uInt>(now - summed));
            summed = now;
        }
    });
    try {
        for (std::size_t done = 0; done < size;) {
            std::size_t n = std::min(kStep, size - done);
            read(done, out + done, n);
            done += n;
            // The release store pairs with the helper's acquire load: once it sees the new mark,
            // it also sees the bytes below it.
            ready.store(done, std::memory_order_release);
            ready.notify_one();
        }
    } catch (...) {
        ready.store(SIZE_MAX, std::memory_order_release);
        ready.notify_one();
        // The helper uses locals of this call, and destroying a joinable thread ends the program,
        // so it is joined before the exception leaves.
        helper.join();
        throw;
    }
    helper.join();
    return static_cast<std::uint32_t>(crc);
}

}  // namespace storage
