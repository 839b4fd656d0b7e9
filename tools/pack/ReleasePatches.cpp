/*
 * Plans, makes and records the patches of a release. Earlier() returns the old catalogs newest
 * first, and Make() relies on that order: it builds one flat list of jobs, lets a few threads fill
 * in their patches, then walks the list on the calling thread to update entries and totals. The
 * threads share an atomic index and write to separate jobs, so results need no lock. Keep() stores
 * a catalog where a later Earlier() finds it.
 */
#include "ReleasePatches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "TemporaryFile.h"
#include "core/Error.h"
#include "core/File.h"
#include "net/Sha256.h"
#include "pipeline/PatchMaker.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// One base to patch from and one new file. `entry` indexes both `entries` and `files`, so those
// two vectors must run in parallel.
struct Job {
    std::size_t entry;
    std::string base;  // its SHA-256
    std::uint64_t limit;
    // Nothing: larger than the limit.
    std::optional<net::CatalogPatch> patch;
};

// Written as soon as it is made, so only the patches being made are held in memory.
std::optional<net::CatalogPatch> MakeAndStore(pipeline::PatchMaker& maker, const Job& job,
                                              const fs::path& filesDir, const fs::path& file) {
    auto patch = maker.Make((filesDir / job.base).string(), file.string(), job.limit);
    if (!patch)
        return std::nullopt;
    const std::string sha = net::Sha256::OfBytes(*patch);
    const fs::path target = filesDir / sha;
    std::error_code error;
    // A file already there under this hash with the right size is taken as the same patch and not
    // written again. One of another size, such as a cut-off copy, is replaced.
    if (!(fs::is_regular_file(target, error) && fs::file_size(target, error) == patch->size()))
        TemporaryFile::WriteWhole(target.string(), *patch);
    return net::CatalogPatch{job.base, sha, patch->size()};
}

// Each maker holds tables of tens of megabytes for large files; more than this many at once
// buys little on a shared build machine.
constexpr unsigned kMaxMakers = 8;

// Fills in the jobs' patches with the calling thread as one of the makers. `jobs` must not grow or
// shrink meanwhile, since the threads hold references into it.
void RunSideBySide(std::vector<Job>& jobs, const fs::path& filesDir,
                   const std::vector<fs::path>& files) {
    // No jobs, or a hardware_concurrency() that cannot tell, makes the inner minimum 0; the outer
    // max still leaves one maker. 16 cores give 3 makers for 3 jobs and 8 for 20.
    const unsigned makers = std::max(1u, std::min({std::thread::hardware_concurrency(), kMaxMakers,
                                                   static_cast<unsigned>(jobs.size())}));
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        try {
            pipeline::PatchMaker maker;
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                jobs[i].patch = MakeAndStore(maker, jobs[i], filesDir, files[jobs[i].entry]);
            }
        } catch (...) {
            // An exception that left a thread's function would end the process, so the first one
            // is carried out in `failure`.
            std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
            // The other threads finish the job in hand and then find no index left to take.
            next = jobs.size();
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < makers; ++t)
        threads.emplace_back(work);
    work();
    // Joins the threads; after this `failure` and the patches can be read without the lock.
    threads.clear();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace

std::vector<net::Catalog> ReleasePatches::Earlier(std::string_view out,
                                                  const net::DeliveryFolders& folders,
                                                  std::size_t count) {
    // Highest number first. emplace() keeps an entry already there, so a release found both as
    // catalog.json and under catalogs/ counts once.
    std::map<std::uint64_t, net::Catalog, std::greater<>> byNumber;
    std::error_code error;
    const fs::path root(out);
    if (fs::exists(root / "catalog.json", error)) {
        auto current =
            net::Catalog::Parse(core::File::ReadAllText((root / "catalog.json").string()), folders);
        byNumber.emplace(current.number(), std::move(current));
    }
    // With `error` passed, a missing catalogs folder gives an empty loop instead of an exception.
    for (const auto& kept : fs::directory_iterator(root / "catalogs", error)) {
        auto catalog = net::Catalog::Parse(core::File::ReadAllText(kept.path().string()), folders);
        byNumber.emplace(catalog.number(), std::move(catalog));
    }
    std::vector<net::Catalog> newest;
    for (auto& [number, catalog] : byNumber) {
        if (newest.size() == count)
            break;
        newest.push_back(std::move(catalog));
    }
    return newest;
}

ReleasePatches::Made ReleasePatches::Make(std::string_view out,
                                          const std::vector<net::Catalog>& earlier,
                                          const std::vector<fs::path>& files,
                                          std::vector<net::CatalogEntry>& entries,
                                          double maxShare) {
    const fs::path filesDir = fs::path(out) / "files";
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With a share of 0.5 a 1000-byte file gets a limit of 500, with a share of 1.0 it gets
        // 999. Files of 0 or 1 byte get 0 and therefore no job.
        const auto& entry = entries[i];
        // Strictly smaller than the file, or the whole file is the better download.
        const std::uint64_t limit = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(std::floor(maxShare * static_cast<double>(entry.size))),
            entry.size == 0 ? 0 : entry.size - 1);
        std::vector<std::string> bases;
        for (const auto& catalog : earlier) {
            const net::CatalogEntry* old = catalog.Find(entry.path);
            // Skips paths the old release lacked, unchanged content, a base already planned (two
            // releases with the same copy) and entries with their full number of patches. As
            // `earlier` is newest first, the oldest bases are the ones dropped.
            if (!old || old->sha256 == entry.sha256 || limit == 0 ||
                std::find(bases.begin(), bases.end(), old->sha256) != bases.end() ||
                bases.size() == net::Catalog::kMaxPatches)
                continue;
            std::error_code error;
            const fs::path base = filesDir / old->sha256;
            if (!fs::is_regular_file(base, error) || fs::file_size(base, error) != old->size) {
                std::fprintf(stderr,
                             "aot-pack release: warning: %s of release %s is not in %s: no "
                             "patch from it\n",
                             entry.path.c_str(), catalog.version().c_str(),
                             filesDir.string().c_str());
                continue;
            }
            bases.push_back(old->sha256);
            jobs.push_back({i, old->sha256, limit, std::nullopt});
        }
    }
    RunSideBySide(jobs, filesDir, files);

    Made made;
    std::vector<bool> counted(entries.size(), false);
    // Jobs stand in entry order and, within an entry, in the order of `earlier`, so the patches
    // are listed the same way whichever thread finished first.
    for (auto& job : jobs) {
        auto& entry = entries[job.entry];
        if (!job.patch) {
            ++made.leftOut;
            continue;
        }
        entry.patches.push_back(*job.patch);
        ++made.patches;
        made.patchBytes += job.patch->size;
        // Counts a file once however many patches it has: 1000 bytes with patches of 100 and 200
        // add 300 to patchBytes and 1000 to fileBytes.
        if (!counted[job.entry]) {
            counted[job.entry] = true;
            made.fileBytes += entry.size;
        }
    }
    return made;
}

void ReleasePatches::Keep(std::string_view out, std::uint64_t number, std::string_view text) {
    TemporaryFile::WriteWhole(
        (fs::path(out) / "catalogs" / (std::to_string(number) + ".json")).string(), text);
}

}  // namespace pack
