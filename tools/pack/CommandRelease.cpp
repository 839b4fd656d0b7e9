// aot-pack release --from DIR --version V --key PRIVATE_KEY --out OUT: a hot-update release as
// static files that any HTTP server or CDN serves.
//
//   OUT/catalog.json                   version, and per file its persistent path, size, SHA-256
//   OUT/signatures/<catalog SHA>.sig   Ed25519 signature of catalog.json's exact bytes
//   OUT/files/<SHA-256>                each file under its content's hash
//
// Files and signatures never change once written, so a CDN may cache them for ever, and one
// OUT can take release after release: only catalog.json changes, and it is written last, so
// a client that sees the new catalog finds everything it names.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "FilesUnder.h"
#include "PackCommand.h"
#include "TemporaryFile.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/Catalog.h"
#include "net/Sha256.h"
#include "pipeline/PrivateKey.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string from;
    std::string version;
    std::string key;
    std::string out;
};

// A release writes only the folders the boot layer reads.
net::DeliveryFolders ReleaseFolders() {
    net::DeliveryFolders folders;
    for (std::string_view folder : core::PersistentFolders::kReleaseFolders)
        folders.release.emplace_back(folder);
    return folders;
}

// "AssetbundlesCache/, HotUpdateDlls/ or AOTMetadata/", with `last` before the last one.
std::string FolderList(std::string_view last) {
    const auto& folders = core::PersistentFolders::kReleaseFolders;
    std::string text;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0)
            text += i + 1 == folders.size() ? last : ", ";
        text += std::string(folders[i]) + "/";
    }
    return text;
}

// Copies through a temporary name, so an interrupted run leaves no file under a hash that
// its content does not have.
void Store(const fs::path& source, const fs::path& target, std::uint64_t size) {
    std::error_code error;
    if (fs::is_regular_file(target, error) && fs::file_size(target, error) == size)
        return;
    fs::path temp = target;
    temp += ".tmp";
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::rename(temp, target, error);
    if (error) {
        fs::remove(temp);
        throw core::IoError("cannot write " + target.string() + ": " + error.message());
    }
}

int Release(const Options& options) {
    auto key = pipeline::PrivateKey::FromFile(options.key);
    const auto files = pack::FilesUnder(options.from);
    const net::DeliveryFolders folders = ReleaseFolders();
    std::vector<net::CatalogEntry> entries;
    for (const auto& file : files) {
        std::string path = pack::RelativeName(file, options.from);
        if (!folders.IsReleasePath(path))
            throw core::FormatError("'" + path + "' is not a file directly inside " +
                                    FolderList(" or "));
        entries.push_back({path, fs::file_size(file), net::Sha256::OfFile(file.string())});
    }
    if (entries.empty())
        throw core::FormatError("'" + options.from + "' holds no file to release");
    net::Catalog catalog(options.version, entries, folders);
    std::string text = catalog.ToJson();
    if (text.size() > net::Catalog::kMaxBytes)  // devices would refuse it
        throw core::FormatError(
            core::OverLimitText("the catalog", core::ReadLimits::kCatalog, text.size()));

    fs::path out(options.out);
    std::error_code error;
    fs::create_directories(out / "files", error);
    fs::create_directories(out / "signatures", error);
    if (error)
        throw core::IoError("cannot create " + options.out + ": " + error.message());
    for (std::size_t i = 0; i < files.size(); ++i)
        Store(files[i], out / "files" / entries[i].sha256, entries[i].size);
    auto signature =
        key.Sign(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    pack::TemporaryFile::WriteWhole(
        (out / "signatures" / (net::Sha256::OfBytes(text) + ".sig")).string(),
        std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
    pack::TemporaryFile::WriteWhole((out / "catalog.json").string(), text);
    std::printf("release %s: %zu files, %llu bytes, catalog %s\n", options.version.c_str(),
                entries.size(), static_cast<unsigned long long>(catalog.TotalBytes()),
                catalog.Id().c_str());
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command
        .add_option("--from", options->from,
                    "the files as they land under the persistent folder (" + FolderList(", ") + ")")
        ->required();
    command.add_option("--version", options->version, "the release's version")->required();
    command.add_option("--key", options->key, "the private key to sign the catalog with")
        ->required()
        ->check(cli::ExistingFile);
    command.add_option("--out", options->out, "the folder to publish (may hold earlier releases)")
        ->required();
    return [options] { return Release(*options); };
}

const pack::Registration kRelease{"release", "Publishes a signed hot-update release", &Define};

}  // namespace
