// Packages: any bytes open as a zip whose stored entries open in place as archives of their
// own (through the outer archive, as bundles inside an APK do), or give a core::Error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/ZipArchive.h"

namespace {

constexpr std::uint64_t kMaxEntries = 8;
constexpr std::uint64_t kReadLimit = 1 << 20;

void ReadAll(const storage::ZipArchive& archive) {
    for (std::uint64_t i = 0; i < archive.EntryCount() && i < kMaxEntries; ++i) {
        try {
            archive.Read(i, kReadLimit);
        } catch (const core::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        auto outer = storage::ZipArchive::OpenBytes(bytes, "fuzz.apk");
        ReadAll(*outer);
        for (std::uint64_t i = 0; i < outer->EntryCount() && i < kMaxEntries; ++i) {
            storage::ZipArchive::Entry entry = outer->Stat(i);
            try {
                auto inner = storage::ZipArchive::OpenStoredEntry(
                    storage::ZipArchive::OpenBytes(bytes, "fuzz.apk"), entry.name, "fuzz entry");
                ReadAll(*inner);
            } catch (const core::Error&) {
            }
        }
    } catch (const core::Error&) {
    }
    return 0;
}
