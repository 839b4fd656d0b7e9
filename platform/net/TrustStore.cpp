/*
 * Keeps the chain of root documents that leads from the pinned root to newer ones. Current replays
 * the stored links from the pinned root, and Advance fetches and stores further ones.
 * TrustRoot::Next checks each link in both, so a stored file is believed no more than a fetched
 * one.
 */
#include "net/TrustStore.h"

#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/NetError.h"

namespace net {

TrustStore::TrustStore(std::string root, DeliveryFolders folders, TrustRoot pinned)
    : root_(std::move(root)), folders_(std::move(folders)), pinned_(std::move(pinned)) {}

std::string TrustStore::PathOf(std::uint64_t version) const {
    return folders_.state + "/root/" + std::to_string(version) + ".json";
}

TrustRoot TrustStore::Current() const {
    TrustRoot current = pinned_;
    for (std::uint64_t steps = 0; steps < kMaxSteps; ++steps) {
        try {
            auto text = detail::FolderHandle(root_).ReadFile(PathOf(current.version() + 1));
            if (!text)
                break;
            current = current.Next(*text);
        } catch (const core::Error&) {
            break;  // what is kept so far was verified; a link is refused with a warning
        }
    }
    return current;
}

TrustRoot TrustStore::Advance(TrustRoot current, std::uint64_t version,
                              const std::function<std::string(std::uint64_t)>& fetch) const {
    // The first test keeps the unsigned subtraction from wrapping when version is older.
    if (version > current.version() && version - current.version() > kMaxSteps)
        throw CatalogError("root " + std::to_string(version) + " is more than " +
                           std::to_string(kMaxSteps) + " roots after root " +
                           std::to_string(current.version()));
    while (current.version() < version) {
        std::uint64_t next = current.version() + 1;
        std::string text = fetch(next);
        current = current.Next(text);
        // Stored after Next accepts it: going from 3 to 5, a bad root 5 still leaves 4 on disk for
        // Current.
        detail::DurableFile::WriteAtomically(root_, PathOf(next), text);
    }
    return current;
}

}  // namespace net
