/*
 * Reads a release catalog from a URL, a folder or a file, and lists how one catalog differs from
 * another. Read gets the text from Download or from disk and has net::Catalog::Parse turn it into
 * a catalog, given the folders from Folders. Changes compares two catalogs, and DescribeAll turns
 * its list into text through Describe. IsCatalog tells beforehand whether an argument looks like
 * something for Read. No state is kept between calls.
 */
#include "Catalogs.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "core/File.h"
#include "core/PersistentFolders.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCatalogFile = "catalog.json";

bool IsUrl(std::string_view where) {
    return where.starts_with("http://") || where.starts_with("https://");
}

// Lets unique_ptr free the handle on every way out of Download, the throws included.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::string Download(const std::string& url) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        throw core::IoError("cannot start a download of " + url);
    std::string body;
    // The unary plus makes the lambda a plain function pointer, which the variadic
    // curl_easy_setopt needs; a closure object would not do. Returning 0 for a non-empty block
    // makes libcurl stop with a write error, so a body over the limit ends as the IoError below.
    auto append = +[](char* data, std::size_t size, std::size_t count, void* out) -> std::size_t {
        auto* text = static_cast<std::string*>(out);
        if (text->size() + size * count > net::Catalog::kMaxBytes)
            return 0;  // larger than any device reads
        text->append(data, size * count);
        return size * count;
    };
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    // Keeps libcurl from using signals for its timeouts, which could disturb other threads of the
    // process.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK)
        throw core::IoError("cannot download " + url + ": " + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts a delivered error page as success here, so without this test the body of a
    // 404 would go to the parser. After redirects the status is that of the last response.
    if (status != 200)
        throw core::IoError("cannot download " + url + ": HTTP status " + std::to_string(status));
    return body;
}

std::string Bytes(std::uint64_t size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

}  // namespace

net::DeliveryFolders Catalogs::Folders() {
    net::DeliveryFolders folders;
    for (std::string_view folder : core::PersistentFolders::kReleaseFolders)
        folders.release.emplace_back(folder);
    return folders;
}

// A URL counts without being fetched, and a folder without a look inside, so Read may still fail
// on either.
bool Catalogs::IsCatalog(std::string_view where) {
    std::error_code error;
    if (IsUrl(where) || fs::is_directory(fs::path(where), error))
        return true;
    char first = 0;
    if (FILE* file = std::fopen(std::string(where).c_str(), "rb")) {
        // A catalog is JSON with an object at the top, so its first byte decides. A file that
        // cannot be opened leaves 0 and an empty one gives EOF; neither equals the brace.
        first = static_cast<char>(std::fgetc(file));
        std::fclose(file);
    }
    return first == '{';
}

net::Catalog Catalogs::Read(std::string_view where) {
    const std::string place(where);
    std::string text;
    if (IsUrl(where)) {
        std::string url = place;
        // A base ending in "/v2" or "/v2/" becomes "/v2/catalog.json"; a URL that already ends in
        // ".json" is used as it stands.
        if (!url.ends_with(".json"))
            url += (url.ends_with("/") ? "" : "/") + std::string(kCatalogFile);
        text = Download(url);
    } else {
        std::error_code error;
        const fs::path file = fs::is_directory(fs::path(place), error)
                                  ? fs::path(place) / kCatalogFile
                                  : fs::path(place);
        if (!fs::is_regular_file(file, error))
            throw core::IoError("no such file: " + file.string());
        auto bytes = core::File::ReadAllBytes(file.string(), core::ReadLimits::kCatalog);
        text.assign(bytes.begin(), bytes.end());
    }
    return net::Catalog::Parse(text, Folders());
}

std::vector<CatalogChange> Catalogs::Changes(const net::Catalog* before,
                                             const net::Catalog& after) {
    std::vector<CatalogChange> changes;
    for (const auto& file : after.files()) {
        // With no earlier catalog every file counts as added.
        const net::CatalogEntry* old = before ? before->Find(file.path) : nullptr;
        if (!old)
            changes.push_back({CatalogChange::Kind::Added, file.path, 0, file.size});
        else if (old->sha256 != file.sha256)
            changes.push_back({CatalogChange::Kind::Changed, file.path, old->size, file.size});
    }
    // The first loop sees only files that still exist, so removed ones need this pass over the old
    // catalog.
    if (before)
        for (const auto& file : before->files())
            if (!after.Find(file.path))
                changes.push_back({CatalogChange::Kind::Removed, file.path, file.size, 0});
    // Groups the changes by kind, then orders them by path, so the output does not depend on the
    // order within the catalogs.
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
        return std::tie(a.kind, a.path) < std::tie(b.kind, b.path);
    });
    return changes;
}

std::string Catalogs::Describe(const CatalogChange& change) {
    switch (change.kind) {
        case CatalogChange::Kind::Added:
            return "  added    " + change.path + "  (" + Bytes(change.newSize) + ")";
        case CatalogChange::Kind::Changed:
            // The unit follows the new size only, as in "10 -> 12 bytes".
            return "  changed  " + change.path + "  (" + std::to_string(change.oldSize) + " -> " +
                   Bytes(change.newSize) + ")";
        case CatalogChange::Kind::Removed:
            return "  removed  " + change.path + "  (" + Bytes(change.oldSize) + ")";
    }
    return {};
}

std::string Catalogs::DescribeAll(const std::vector<CatalogChange>& changes) {
    std::map<CatalogChange::Kind, int> counts;
    std::string text;
    for (const auto& change : changes) {
        ++counts[change.kind];
        text += Describe(change) + "\n";
    }
    if (changes.empty())
        return "  no file changes\n";
    // Indexing the map gives 0 for a kind that did not occur, so the summary always names all
    // three: "2 added, 0 changed, 1 removed".
    return text + "  " + std::to_string(counts[CatalogChange::Kind::Added]) + " added, " +
           std::to_string(counts[CatalogChange::Kind::Changed]) + " changed, " +
           std::to_string(counts[CatalogChange::Kind::Removed]) + " removed\n";
}

}  // namespace pack
