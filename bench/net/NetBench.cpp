// Download and install of a 200 MB release against curl fetching the same files one after
// another, then sha256sum and sync; and the no-change check (with a pinned root, as a shipping
// package has) against one conditional request, its counter `per_libcurl_request` the ratio of
// the two measured side by side; and the start-up check of the installed 200 MB release (every
// file hashed against the record, page cache warm). A real nginx serves both over loopback.
// Compare medians of
// interleaved repetitions:
//   bench_net --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "NginxServer.h"
#include "core/File.h"
#include "net/ReleaseCheck.h"
#include "net/Updater.h"
#include "runtime/PublicKey.h"
#include "update/BootFolders.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 40;
// 5 << 20 is 5,242,880, a multiple of 8, which the fill loop in Site relies on: it writes whole
// 8-byte words, so a size that is not a multiple of 8 would make the last memcpy run past the
// buffer.
constexpr std::size_t kFileBytes = 5 << 20;  // 40 x 5 MiB = 200 MiB

// The release under test and the server for it, built in order: random source files, keys, root,
// packed release, hash list, then nginx. Each step reads what the one before wrote under `dir`, so
// the order matters; a command that fails throws out of the constructor.
struct Site {
    std::string dir;
    std::unique_ptr<NginxServer> nginx;
    std::vector<std::string> hashes;
    std::string etag;

    Site() {
        char pattern[] = "/tmp/aot-net-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        // mkdtemp creates the folder as 0700. This makes it 0777 ^ 0002 = 0775, so a server
        // process under another user can still read below it.
        fs::permissions(dir, fs::perms::all ^ fs::perms::others_write);
        // The fixed seed gives the same bytes on each run. The generator is not reseeded between
        // files, so the bundles differ from one another.
        std::mt19937_64 random(42);
        std::string bytes(kFileBytes, '\0');
        for (int i = 0; i < kFiles; ++i) {
            for (std::size_t b = 0; b < bytes.size(); b += 8) {
                auto word = random();
                std::memcpy(bytes.data() + b, &word, 8);
            }
            fs::create_directories(dir + "/src/AssetbundlesCache");
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the pack tool reads it.
            std::ofstream(dir + "/src/AssetbundlesCache/bundle_" + std::to_string(i),
                          std::ios::binary)
                << bytes;
        }
        Run(std::string(AOT_PACK) + " keygen " + dir + "/k " + dir + "/k.pub >/dev/null");
        // One key pair plays the root, release and module roles, and also signs the release below.
        Run(std::string(AOT_PACK) + " root init " + dir + "/root.json --root-key " + dir +
            "/k.pub --release-key " + dir + "/k.pub --module-key " + dir + "/k.pub --key " + dir +
            "/k >/dev/null");
        Run(std::string(AOT_PACK) + " release --from " + dir + "/src --version 1 --key " + dir +
            "/k --root " + dir + "/root.json --out " + dir + "/www >/dev/null");
        // The names in www/files serve as the hashes, and the curl benchmark builds its URLs from
        // them.
        for (const auto& entry : fs::directory_iterator(dir + "/www/files"))
            hashes.push_back(entry.path().filename().string());
        nginx = std::make_unique<NginxServer>(dir + "/www", dir + "/nginx");
    }
    ~Site() {
        // The server's folders lie under `dir`, so it has to go before the tree is removed; left
        // to member destruction, it would outlive its files.
        nginx.reset();
        fs::remove_all(dir);
    }
    static void Run(const std::string& command) {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    net::UpdateSettings Settings() const {
        net::UpdateSettings settings;
        settings.url = nginx->url();
        settings.root = net::TrustRoot::Pinned(core::File::ReadAllText(dir + "/root.json"));
        settings.folders = update::BootFolders();
        return settings;
    }
};

// Built on first use and shared by the benchmarks. They call it ahead of their timing loops, so
// packing the release stays out of the figures.
Site& TheSite() {
    static Site site;
    return site;
}

void BM_UpdaterDownloadAndInstall(benchmark::State& state) {
    Site& site = TheSite();
    std::string persistent = site.dir + "/persistent";
    for (auto _ : state) {
        state.PauseTiming();
        // An emptied folder makes each iteration a full install; with the last one left in place,
        // the outcome would no longer be Installed.
        fs::remove_all(persistent);
        fs::create_directories(persistent);
        state.ResumeTiming();
        auto result = net::Updater(persistent, site.Settings()).Check();
        if (result.outcome != net::UpdateOutcome::Installed)
            state.SkipWithError(result.error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileBytes));
}

void BM_CurlOneAfterAnotherThenSha256sumAndSync(benchmark::State& state) {
    Site& site = TheSite();
    std::string out = site.dir + "/curl";
    std::string fetch = "curl -sf";
    // One curl process gets 40 URL and -o pairs and fetches them in sequence, so program start is
    // paid once per iteration.
    for (const auto& hash : site.hashes)
        fetch += " " + site.nginx->url() + "/files/" + hash + " -o " + out + "/" + hash;
    std::string check = "cd " + out + " && sha256sum * >/dev/null && sync";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        Site::Run(fetch);
        Site::Run(check);
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileBytes));
}

std::string CatalogEtag(Site& site);
long LibcurlConditionalRequest(const std::string& url, const std::string& header);

void BM_UpdaterNoChangeCheck(benchmark::State& state) {
    Site& site = TheSite();
    std::string persistent = site.dir + "/settled";
    // The library calls this function again for iteration estimates and repetitions, so the
    // release is installed just once and later calls find its record.
    if (!fs::exists(core::Path::Combine(persistent, core::PersistentFolders::kHotUpdateState,
                                        "release.json")))
        net::Updater(persistent, site.Settings()).Check();
    const auto settings = site.Settings();
    const std::string header = "If-None-Match: " + CatalogEtag(site);
    const std::string url = site.nginx->url() + "/catalog.json";
    using Clock = std::chrono::steady_clock;
    // Summed by hand because the benchmark's own time covers the check alone, while the ratio
    // needs both sides. Taking turns in one loop exposes both to the same machine load.
    Clock::duration checks{}, requests{};
    for (auto _ : state) {
        auto begin = Clock::now();
        auto result = net::Updater(persistent, settings).Check();
        checks += Clock::now() - begin;
        if (result.outcome != net::UpdateOutcome::UpToDate || result.filesDownloaded != 0)
            state.SkipWithError("the settled folder was not up to date");
        state.PauseTiming();
        begin = Clock::now();
        if (LibcurlConditionalRequest(url, header) != 304)
            state.SkipWithError("the catalog was not unchanged");
        requests += Clock::now() - begin;
        state.ResumeTiming();
    }
    // Both counts are in the same clock unit, so it cancels: checks of 600 us against requests of
    // 200 us give 3. The guard avoids dividing by zero.
    if (requests.count() > 0)
        state.counters["per_libcurl_request"] =
            static_cast<double>(checks.count()) / static_cast<double>(requests.count());
}

void BM_InstalledFilesCheck(benchmark::State& state) {
    Site& site = TheSite();
    std::string persistent = site.dir + "/checked";
    if (!fs::exists(core::Path::Combine(persistent, core::PersistentFolders::kHotUpdateState,
                                        "release.json")))
        net::Updater(persistent, site.Settings()).Check();
    net::ReleaseCheck check(persistent, update::BootFolders());
    for (auto _ : state) {
        // The count is compared as well as the verdict, since the bytes reported below assume that
        // 40 files were hashed in each run.
        auto outcome = check.Run(std::nullopt);
        if (outcome.kind != net::ReleaseCheckOutcome::Kind::Intact ||
            outcome.filesChecked != kFiles)
            state.SkipWithError("the installed release did not check whole");
    }
    state.SetBytesProcessed(state.iterations() * kFiles * static_cast<int64_t>(kFileBytes));
}

// Asks the server once and keeps the answer in `site.etag`; while no header has matched, the next
// call asks again.
std::string CatalogEtag(Site& site) {
    if (site.etag.empty()) {
        std::string headers = site.dir + "/headers";
        Site::Run("curl -sf -D " + headers + " -o /dev/null " + site.nginx->url() +
                  "/catalog.json");
        std::ifstream in(headers);
        for (std::string line; std::getline(in, line);) {
            // getline leaves the trailing \r. For `ETag: "ab"\r` the last other character is at 9,
            // and 9 - 5 = 4 characters from position 6 give `"ab"`, quotes included, as
            // If-None-Match needs them.
            if (line.rfind("ETag: ", 0) == 0)
                site.etag = line.substr(6, line.find_last_not_of("\r") - 5);
        }
    }
    return site.etag;
}

void BM_CurlConditionalRequest(benchmark::State& state) {
    Site& site = TheSite();
    // The single quotes stop the shell from stripping the double quotes that belong to the ETag.
    std::string command = "curl -s -o /dev/null -H 'If-None-Match: " + CatalogEtag(site) + "' " +
                          site.nginx->url() + "/catalog.json";
    for (auto _ : state)
        Site::Run(command);
}

// A new handle per call means a new connection per call, so connecting is part of the measured
// time. Without a response the status stays 0, which callers catch by comparing with 304.
long LibcurlConditionalRequest(const std::string& url, const std::string& header) {
    CURL* h = curl_easy_init();
    curl_slist* list = curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it must live until the transfer is over.
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    return status;
}

// The same request from libcurl inside the process: no program start in the figure.
void BM_LibcurlConditionalRequest(benchmark::State& state) {
    Site& site = TheSite();
    std::string header = "If-None-Match: " + CatalogEtag(site);
    std::string url = site.nginx->url() + "/catalog.json";
    for (auto _ : state) {
        if (LibcurlConditionalRequest(url, header) != 304)
            state.SkipWithError("the catalog was not unchanged");
    }
}

// Wall time is used because much of the work happens in other processes, such as curl, sha256sum
// and nginx, whose CPU time this process's own figure would miss.
BENCHMARK(BM_UpdaterDownloadAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOneAfterAnotherThenSha256sumAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InstalledFilesCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdaterNoChangeCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CurlConditionalRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LibcurlConditionalRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
