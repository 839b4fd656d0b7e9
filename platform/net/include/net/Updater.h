// net::Updater: one update check against a release URL, from the catalog to the installed
// release.
//
// Fetches "<url>/catalog.json" (conditionally, so an unchanged catalog costs one request and
// no body), then its signature file "<url>/signatures/<SHA-256 of the catalog>.sig". With a
// pinned root, the roots after the device's newest one up to the one the signature file names
// are fetched first ("<url>/root/<N>.json", each signed by the threshold of the one before
// and of its own), and the catalog must be signed by a threshold of the newest root's release
// keys; without one, by any one of the trusted keys. Only then is the catalog read. A catalog
// whose release number is not above every one installed here is refused with a warning, one
// past its expiry is not installed and the check reports the server stale (also when the
// installed catalog expired and the server has nothing newer). Skips files whose installed
// copy already has the listed hash, downloads the rest from "<url>/files/<SHA-256>" into
// staging, and installs them through the journal. A release that was rolled back is never
// installed again. A file that lists a patch from the installed copy's SHA-256 (hashed here,
// not taken from the record) is made from that copy and the patch, which is all it downloads;
// any failure of the patch (its download, its frame, the result's hash) warns on the engine
// log naming the file and fetches the whole file instead. Failures do not throw: the result
// says what went wrong, and the old release stays. Every request has a deadline from its size (the
// catalog, a signature file and a root have their limit's), so a server that trickles fails the
// check in bounded time. Writes only the folders its settings name. Blocks the calling thread (run
// it off the main thread); one check per persistent folder at a time.
//
//   net::Updater updater(persistent, {.url = url, .trustedKeys = keys, .folders = folders});
//   auto result = updater.Check();
//   if (result.outcome == net::UpdateOutcome::Installed && result.needsAppRestart) ...
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/DeliveryFolders.h"
#include "net/Downloader.h"
#include "net/ReleaseState.h"
#include "net/RetryPolicy.h"
#include "net/TrustRoot.h"
#include "runtime/PublicKey.h"

namespace net {

class ReleaseStore;

enum class UpdatePhase { Checking, Downloading, Installing };

struct UpdateProgress {
    UpdatePhase phase = UpdatePhase::Checking;
    DownloadProgress download;
};

struct UpdateSettings {
    std::string url;
    // The root the package pins; catalogs are then checked against its chain of roots and
    // trustedKeys are not used.
    std::optional<TrustRoot> root;
    // Without a root: any one of these signs a catalog.
    std::vector<runtime::PublicKey> trustedKeys;
    // Where a release lands and where the delivery keeps its records; a check with folders
    // that fail DeliveryFolders::Validate() fails.
    DeliveryFolders folders;
    int parallel = 4;
    // Retries, the stall limit and each request's deadline.
    RetryPolicy retry;
    // PEM certificates that an https server's is checked against; "" for libcurl's own.
    std::string caFile;
    std::function<void(const UpdateProgress&)> onProgress;
    // Seconds since 1970 (UTC) that expiries are compared with; the system clock when unset.
    std::function<std::int64_t()> now;
};

// Stale: the server offers nothing newer than a catalog past its expiry (a frozen server, or
// one that stopped publishing); nothing was installed.
enum class UpdateOutcome { UpToDate, Installed, Failed, Stale };

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::UpToDate;
    // The installed release after the check ("" for the package's own content).
    std::string version;
    // Installed only: some of what changed is code (a module or metadata), which a running
    // process cannot reload; bundles alone apply after the restart resets.
    bool needsAppRestart = false;
    // Installed only: the persistent paths put in place or removed. A bundle among them that
    // is open must be closed before the new copy can open (one bundle of a name at a time).
    std::vector<std::string> changed;
    // Patches count with their own size; a file whose patch failed counts its whole size too.
    std::size_t filesDownloaded = 0;
    std::uint64_t bytesDownloaded = 0;
    // Of the files downloaded, those made from the installed copy and a patch.
    std::size_t filesPatched = 0;
    // Failed and Stale only: what went wrong.
    std::string error;
    // A release rolled back since the last check (reported once).
    std::optional<std::string> rolledBack;
};

class Updater {
  public:
    Updater(std::string persistentRoot, UpdateSettings settings);

    UpdateResult Check();

    // Implementation.
  private:
    // `state` is the record before the check, and after it once an install changed it.
    UpdateResult Run(ReleaseStore& store, ReleaseState& state);
    void Progress(UpdatePhase phase, const DownloadProgress& download = {}) const;
    std::int64_t Now() const;

    std::string root_;
    UpdateSettings settings_;
};

}  // namespace net
