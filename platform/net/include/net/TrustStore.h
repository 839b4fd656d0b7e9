// net::TrustStore: the roots a device has accepted since the one its package pins, kept in
// the delivery's state folder as "root/<version>.json" (the texts as served).
//
// Current() walks them again from the pinned root, each checked as Next() checks it, so a
// root written into the folder by anyone else counts for nothing; it stops at the first one
// missing or refused. Advance() fetches the roots after the current one up to a version and
// keeps each it accepts. Not thread-safe; one store per persistent folder at a time.
//
//   net::TrustStore trust(persistent, folders, net::TrustRoot::Pinned(builtinRoot));
//   runtimeSettings.trustedKeys = trust.Current().modules().keys;
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/DeliveryFolders.h"
#include "net/TrustRoot.h"

namespace net {

class TrustStore {
  public:
    // How many roots one check walks at most.
    static constexpr std::uint64_t kMaxSteps = 1000;

    TrustStore(std::string root, DeliveryFolders folders, TrustRoot pinned);

    TrustRoot Current() const;
    // From `current` to root `version`: `fetch(v)` gives the text of root v. Returns the root
    // reached. Throws CatalogError (a root refused, too many steps) or what `fetch` throws;
    // the roots accepted before the failure are kept.
    TrustRoot Advance(TrustRoot current, std::uint64_t version,
                      const std::function<std::string(std::uint64_t)>& fetch) const;

    // Implementation.
  private:
    // Relative to the persistent folder.
    std::string PathOf(std::uint64_t version) const;

    std::string root_;
    DeliveryFolders folders_;
    TrustRoot pinned_;
};

}  // namespace net
