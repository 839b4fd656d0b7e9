// storage::BundleArchive: the file side of one open bundle: its archive and its manifest.
//
// Opening reads the zip directory and the manifest only, and checks that every listed asset
// has a readable entry (present, unencrypted, stored or deflated, within the size limit); the
// asset bytes are read on demand. Owns its ZipArchive (and through it, for an in-place open,
// the package archive). Thread-safe: the main thread and the workers may read the same bundle at
// once (the archive's reads are positioned).
//
//   auto archive = storage::BundleArchive::Open("jar:file:///a.apk!/assets/AssetbundlesCache/x");
//   auto bytes = archive->ReadAsset(0);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/BundleManifest.h"
#include "storage/ZipArchive.h"

namespace storage {

// A bundle that cannot be opened or read; the message names the location and the fault.
class BundleError : public core::FormatError {
  public:
    using core::FormatError::FormatError;
};

class BundleArchive {
  public:
    static constexpr std::uint64_t kMaxAssetBytes = 1ull << 30;

    // From a location (plain path, file:// or jar:file://…!/entry, see BundleLocation).
    // Throws BundleError, core::IoError (no such file) or LocationError.
    static std::unique_ptr<BundleArchive> Open(std::string_view location);
    static std::unique_ptr<BundleArchive> OpenBytes(std::vector<std::uint8_t> bytes,
                                                    std::string_view description);

    const std::string& location() const { return location_; }
    const BundleManifest& manifest() const { return manifest_; }
    const std::string& name() const { return manifest_.name; }
    // Uncompressed size of an asset, from the zip directory.
    // Throws std::out_of_range past the last asset.
    std::uint64_t AssetSize(std::size_t index) const;
    // Throws BundleError, also for an asset larger than its type's AssetSizeLimit; with a
    // `limit`, past it warns naming the limit and throws core::ReadLimitError.
    std::vector<std::uint8_t> ReadAsset(std::size_t index,
                                        const core::ReadLimit* limit = nullptr) const;
    // The same read, handed to `piece` as it is inflated (see ZipArchive::ReadPieces): asset
    // bytes that go where they stay (a module image into its memory file) need no buffer of
    // their own. Bytes read ahead are handed on whole. A throw means: discard what was handed.
    void ReadAssetPieces(std::size_t index, const core::ReadLimit& limit,
                         const ZipArchive::Piece& piece) const;
    // Reads asset `index` ahead, on the calling thread, for the next ReadAsset of it (on any
    // thread, which waits for a Preread running) to take instead of reading; that ReadAsset
    // still applies its limit. An asset that a ReadAsset has read already is not read ahead
    // again. A failed read keeps nothing: the ReadAsset meets the fault itself. PrereadCopy
    // also returns the bytes. With `use`, the bytes read are shown to it first, on the calling
    // thread, and the ReadAsset that takes them waits until it returns: a look at them that
    // costs no copy. `use` is not called when the read fails; when another Preread of `index`
    // came first, or the asset was read already, it gets bytes read anew.
    void Preread(std::size_t index) const;
    void Preread(std::size_t index,
                 const std::function<void(std::span<const std::uint8_t>)>& use) const;
    std::vector<std::uint8_t> PrereadCopy(std::size_t index) const;

    // Implementation.
  private:
    BundleArchive(std::string location, std::unique_ptr<ZipArchive> zip);
    void Load();

    std::string location_;
    std::unique_ptr<ZipArchive> zip_;
    BundleManifest manifest_;
    // Zip index of each asset; 32 bits hold any index, as a directory is at most 256 MiB.
    std::vector<std::uint32_t> entries_;

    // Assets read ahead, by index: being read (empty) or read.
    struct Ahead {
        bool ready = false;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<std::vector<std::uint8_t>> TakeAhead(std::size_t index,
                                                       const core::ReadLimit* limit) const;
    std::vector<std::uint8_t> ReadNow(std::size_t index, const core::ReadLimit* limit) const;
    mutable std::mutex aheadMutex_;
    mutable std::condition_variable aheadRead_;
    mutable std::map<std::size_t, Ahead> ahead_;
    mutable std::vector<bool> read_;  // by index: a ReadAsset has read it
};

}  // namespace storage
