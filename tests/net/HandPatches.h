// Patches made here with libzstd as a release's are (the base as a referenced prefix, long
// matching, a window covering both files, the content size in the header), and catalogs that
// list them signed here, so that the device meets patches no publishing tool would write: cut,
// corrupt, made from another base, or missing from the server.
#pragma once

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryFixture.h"
#include "net/Catalog.h"
#include "net/Sha256.h"
#include "net/Signatures.h"
#include "pipeline/PrivateKey.h"

inline std::string MakePatch(const std::string& base, const std::string& target) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    const std::size_t larger = std::max<std::size_t>(base.size() + target.size(), 1024);
    const int windowLog = std::min<int>(31, std::bit_width(larger - 1));
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size());
    std::string patch(ZSTD_compressBound(target.size()), '\0');
    std::size_t n =
        ZSTD_compress2(cctx.get(), patch.data(), patch.size(), target.data(), target.size());
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    patch.resize(ZSTD_isError(n) ? 0 : n);
    return patch;
}

// `bytes` with `count` runs of `run` fresh bytes, spread evenly: assets replaced in place.
inline std::string Changed(std::string bytes, std::size_t count, std::size_t run, unsigned seed) {
    const std::size_t step = bytes.size() / count;
    for (std::size_t i = 0; i < count; ++i)
        bytes.replace(i * step + step / 3, run, RandomBytes(run, seed + static_cast<unsigned>(i)));
    return bytes;
}

struct HandPatch {
    // The file the patch starts from: its SHA-256 is the listed base.
    std::string base;
    // What the catalog lists (SHA-256 and size).
    std::string listed;
    // What the server has under the listed hash; none serves nothing there.
    std::optional<std::string> served;
};

// Publishes `files` as release `number` with the patches given per path, signed by `keyFile`.
inline void PublishWithPatches(const std::string& www, const std::string& keyFile,
                               const Files& files,
                               const std::map<std::string, std::vector<HandPatch>>& patches,
                               const std::string& version, std::uint64_t number) {
    std::vector<net::CatalogEntry> entries;
    for (const auto& [path, bytes] : files) {
        net::CatalogEntry entry{path, bytes.size(), net::Sha256::OfBytes(bytes), {}};
        WriteFile(www + "/files/" + entry.sha256, bytes);
        if (auto it = patches.find(path); it != patches.end()) {
            for (const auto& patch : it->second) {
                std::string sha = net::Sha256::OfBytes(patch.listed);
                entry.patches.push_back(
                    {net::Sha256::OfBytes(patch.base), sha, patch.listed.size()});
                std::filesystem::remove(www + "/files/" + sha);
                if (patch.served)
                    WriteFile(www + "/files/" + sha, *patch.served);
            }
        }
        entries.push_back(std::move(entry));
    }
    // 2099-01-01.
    net::Catalog catalog(net::Catalog::Release{version, number, 4070908800}, entries,
                         update::BootFolders());
    const std::string json = catalog.ToJson();
    PublishSignedCatalog(www, keyFile, json);
}

// The patch from `base` to `target`, listed and served as it is.
inline HandPatch PatchOf(const std::string& base, const std::string& target) {
    std::string patch = MakePatch(base, target);
    return {base, patch, patch};
}

// The file names (SHA-256s) fetched from "/files/", with the bytes each response sent.
inline std::map<std::string, long long> FetchedBytes(const NginxServer& nginx) {
    std::map<std::string, long long> fetched;
    for (const auto& r : nginx.Requests()) {
        if (r.uri.starts_with("/files/"))
            fetched[r.uri.substr(7)] += r.bytes;
    }
    return fetched;
}
