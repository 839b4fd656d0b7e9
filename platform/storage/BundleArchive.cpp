/*
 * Opens an asset bundle, a ZIP archive whose manifest lists its assets, from a location or from
 * bytes in memory, and hands out assets by their number in that manifest. Load matches each listed
 * asset to its ZIP entry before the archive is returned, so reads index straight into entries_. A
 * read first tries ahead_, where Preread leaves bytes for a single taker, and otherwise goes to
 * the ZIP. aheadMutex_ guards ahead_ and read_, and aheadRead_ wakes readers waiting for a preread
 * in progress.
 */
#include "storage/BundleArchive.h"

#include <stdexcept>

#include "storage/BundleLocation.h"

namespace storage {

BundleArchive::BundleArchive(std::string location, std::unique_ptr<ZipArchive> zip)
    : location_(std::move(location)), zip_(std::move(zip)) {}

std::unique_ptr<BundleArchive> BundleArchive::Open(std::string_view location) {
    BundleLocation parsed = BundleLocation::Parse(location);
    std::unique_ptr<ZipArchive> zip;
    try {
        if (parsed.inPackage())
            zip = ZipArchive::OpenStoredEntry(ZipArchive::OpenFile(parsed.file), parsed.entry,
                                              location);
        else
            zip = ZipArchive::OpenFile(parsed.file);
    } catch (const ZipError& e) {
        throw BundleError(e.message());
    }
    std::unique_ptr<BundleArchive> archive(
        new BundleArchive(std::string(location), std::move(zip)));
    archive->Load();
    return archive;
}

std::unique_ptr<BundleArchive> BundleArchive::OpenBytes(std::vector<std::uint8_t> bytes,
                                                        std::string_view description) {
    std::unique_ptr<ZipArchive> zip;
    try {
        zip = ZipArchive::OpenBytes(std::move(bytes), description);
    } catch (const ZipError& e) {
        throw BundleError(e.message());
    }
    std::unique_ptr<BundleArchive> archive(
        new BundleArchive(std::string(description), std::move(zip)));
    archive->Load();
    return archive;
}

// Fills manifest_, entries_ and read_, which share one numbering: entries_[i] is the ZIP entry of
// manifest_.assets[i]. It must run before the first read.
void BundleArchive::Load() {
    auto fault = [&](std::string_view what) {
        return BundleError("'" + location_ + "' is not a valid bundle: " + std::string(what));
    };
    // Writers put the manifest last; the hint spares a lookup in the index.
    auto index = zip_->Find(BundleManifest::kEntry, zip_->EntryCount() - 1);
    if (!index)
        throw fault("it has no manifest entry 'aotbundle.json'");
    try {
        manifest_ = BundleManifest::ParseLeavingDuplicates(
            zip_->Read(*index, BundleManifest::kMaxManifestBytes));
    } catch (const core::FormatError& e) {
        throw fault(e.message());
    }
    // A path listed twice finds the entry of its first listing, so the entries tell the paths
    // apart without an index of their own. A manifest with both faults reports the duplicate.
    auto entryFault = [&](std::string what) {
        if (std::string duplicate = manifest_.DuplicateFault(); !duplicate.empty())
            return fault(duplicate);
        return fault(what);
    };
    const auto& assets = manifest_.assets;
    entries_.reserve(assets.size());
    read_.resize(assets.size());
    bool ascending = true;  // then no entry is found twice
    std::string entryName(BundleManifest::kContentPrefix);
    for (const auto& asset : assets) {
        const std::string_view path = asset.path;
        entryName.resize(BundleManifest::kContentPrefix.size());
        entryName += asset.path;
        // The hint is the entry after the previous asset's, which is right whenever the ZIP holds
        // the assets in manifest order.
        auto entry = zip_->Find(entryName, entries_.empty() ? 0 : entries_.back() + 1);
        if (!entry)
            throw entryFault("asset '" + std::string(path) + "' has no entry");
        ZipArchive::Kind kind = zip_->KindOf(*entry);
        if (kind.encrypted)
            throw entryFault("asset '" + std::string(path) + "' is encrypted");
        if (!kind.stored && !kind.deflated)
            throw entryFault("asset '" + std::string(path) +
                             "' uses an unsupported compression method");
        if (kind.size > kMaxAssetBytes)
            throw entryFault("asset '" + std::string(path) + "' declares " +
                             std::to_string(kind.size) + " bytes, more than the limit of 1 GiB");
        ascending = ascending && (entries_.empty() || *entry > entries_.back());
        entries_.push_back(std::uint32_t(*entry));
    }
    // Strictly rising entry numbers cannot repeat, so this pass is needed only otherwise: 0, 2, 1
    // gets through it, while 0, 1, 0 finds entry 0 already marked and is refused as a duplicate.
    if (!ascending) {
        std::vector<bool> found(zip_->EntryCount());
        for (std::uint32_t entry : entries_) {
            if (found[entry])
                throw fault(manifest_.DuplicateFault());
            found[entry] = true;
        }
    }
}

std::uint64_t BundleArchive::AssetSize(std::size_t index) const {
    if (index >= entries_.size())
        throw std::out_of_range("'" + location_ + "': no asset number " + std::to_string(index));
    return zip_->KindOf(entries_[index]).size;
}

std::vector<std::uint8_t> BundleArchive::ReadAsset(std::size_t index,
                                                   const core::ReadLimit* limit) const {
    if (auto bytes = TakeAhead(index, limit))
        return std::move(*bytes);
    return ReadNow(index, limit);
}

void BundleArchive::ReadAssetPieces(std::size_t index, const core::ReadLimit& limit,
                                    const ZipArchive::Piece& piece) const {
    // Bytes read ahead arrive as one piece; otherwise the tighter of the caller's and the asset
    // type's limit governs the read.
    if (auto bytes = TakeAhead(index, &limit)) {
        piece(*bytes, bytes->size());
        return;
    }
    if (index >= entries_.size())
        throw BundleError("'" + location_ + "': no asset number " + std::to_string(index));
    try {
        const std::uint64_t typeLimit = AssetSizeLimit(manifest_.assets[index].type);
        if (limit.bytes < typeLimit)
            zip_->ReadPieces(entries_[index], limit, piece);
        else
            zip_->ReadPieces(entries_[index], typeLimit, piece);
    } catch (const ZipError& e) {
        throw BundleError(e.message());
    }
}

// Marks the asset as read, which keeps later prereads from storing it, then moves out its preread
// bytes, waiting while another thread still reads them. An empty result tells the caller to read
// for itself: nothing was read ahead, the preread failed, another taker came first, or the bytes
// exceed the limit.
std::optional<std::vector<std::uint8_t>> BundleArchive::TakeAhead(
    std::size_t index, const core::ReadLimit* limit) const {
    std::unique_lock lock(aheadMutex_);
    if (index < read_.size())
        read_[index] = true;
    auto it = ahead_.find(index);
    if (it == ahead_.end())
        return std::nullopt;
    // The slot is looked up again at each wake, since a failed preread or another taker may have
    // erased it and invalidated the iterator.
    aheadRead_.wait(lock, [&] {
        it = ahead_.find(index);
        return it == ahead_.end() || it->second.ready;
    });
    if (it == ahead_.end())
        return std::nullopt;
    std::vector<std::uint8_t> bytes = std::move(it->second.bytes);
    ahead_.erase(it);
    // Past the caller's limit the read itself warns and refuses.
    if (limit && bytes.size() > limit->bytes)
        return std::nullopt;
    return bytes;
}

void BundleArchive::Preread(std::size_t index) const {
    Preread(index, nullptr);
}

// The first caller claims the asset by inserting a slot that is not ready, reads without the lock,
// then publishes. `use` must not call ReadAsset for the same asset: it would wait for bytes that
// are published only after `use` returns. Faults are swallowed; a later ReadAsset reads for itself
// and reports its own.
void BundleArchive::Preread(std::size_t index,
                            const std::function<void(std::span<const std::uint8_t>)>& use) const {
    bool first = false;
    {
        std::lock_guard lock(aheadMutex_);
        // An asset a ReadAsset has read already is not read ahead again.
        first = !(index < read_.size() && read_[index]) && ahead_.try_emplace(index).second;
    }
    // Already read or claimed by another call: `use` still gets the bytes, from a separate read
    // that leaves ahead_ alone.
    if (!first) {
        if (!use)
            return;
        try {
            use(ReadNow(index, nullptr));
        } catch (const std::exception&) {
        }
        return;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = ReadNow(index, nullptr);
        // Before the bytes are published: a taker could move them away under `use`.
        if (use)
            use(*bytes);
    } catch (const std::exception&) {
    }
    {
        std::lock_guard lock(aheadMutex_);
        // The bytes are set even when `use` threw, so only a failed read drops the slot; waiters
        // then find it gone and read for themselves.
        if (bytes) {
            ahead_[index] = {true, std::move(*bytes)};
        } else {
            ahead_.erase(index);
        }
    }
    aheadRead_.notify_all();
}

std::vector<std::uint8_t> BundleArchive::PrereadCopy(std::size_t index) const {
    Preread(index);
    std::lock_guard lock(aheadMutex_);
    auto it = ahead_.find(index);
    // This also covers an asset read earlier, taken meanwhile or still being preread by another
    // thread. ReadNow does not lock aheadMutex_, so it can run while the lock is held.
    if (it == ahead_.end() || !it->second.ready)
        return ReadNow(index, nullptr);  // throws the read's fault
    return it->second.bytes;
}

std::vector<std::uint8_t> BundleArchive::ReadNow(std::size_t index,
                                                 const core::ReadLimit* limit) const {
    if (index >= entries_.size())
        throw BundleError("'" + location_ + "': no asset number " + std::to_string(index));
    try {
        // The caller's limit counts only when it is tighter than the type's; when both are equal
        // the type's is used.
        if (limit && limit->bytes < AssetSizeLimit(manifest_.assets[index].type))
            return zip_->Read(entries_[index], *limit);
        return zip_->Read(entries_[index], AssetSizeLimit(manifest_.assets[index].type));
    } catch (const ZipError& e) {
        throw BundleError(e.message());
    }
}

}  // namespace storage
