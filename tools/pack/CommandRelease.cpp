// aot-pack release --from DIR --version V --key PRIVATE_KEY --out OUT [--trusted-key KEY]...
//                  [--allow-removals] [--dry-run]:
// a hot-update release as static files that any HTTP server or CDN serves.
//
//   OUT/catalog.json                   version, and per file its persistent path, size, SHA-256
//   OUT/signatures/<catalog SHA>.sig   Ed25519 signature of catalog.json's exact bytes
//   OUT/files/<SHA-256>                each file under its content's hash
//
// Files and signatures never change once written, so a CDN may cache them for ever, and one
// OUT can take release after release: only catalog.json changes, and it is written last, so
// a client that sees the new catalog finds everything it names.
//
// A release is the whole persistent content: a device removes what the new catalog no longer
// lists. So the command first prints what the release changes against the catalog already in
// OUT, and refuses to remove files unless --allow-removals. With --trusted-key, every module
// it would publish (loose or in the hotupdate bundle) must be one the runtime accepts with
// those keys. --dry-run stops after the change set.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "Catalogs.h"
#include "FilesUnder.h"
#include "PackCommand.h"
#include "TemporaryFile.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/Catalog.h"
#include "net/Sha256.h"
#include "pipeline/PrivateKey.h"
#include "runtime/ElfImage.h"
#include "runtime/ModuleManifest.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"
#include "storage/BundleArchive.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string from;
    std::string version;
    std::string key;
    std::string out;
    std::vector<std::string> trusted;
    bool allowRemovals = false;
    bool dryRun = false;
};

// Why the runtime would refuse this module image with these keys; nothing when it accepts it.
std::optional<std::string> ModuleRefusal(std::span<const std::uint8_t> bytes,
                                         std::span<const runtime::PublicKey> keys) {
    try {
        auto image = runtime::SignedImage::Parse(bytes);
        if (auto refusal = image.Refusal(keys))
            return refusal->message;
        if (!runtime::ElfImage::Parse(image.payload()).Exports(runtime::kManifestEntryPoint))
            return std::string("not a hot-update module: it exports no ") +
                   runtime::kManifestEntryPoint;
    } catch (const runtime::RuntimeError& e) {
        return "corrupt module image: " + e.message();
    }
    return std::nullopt;
}

bool IsModuleName(std::string_view name) {
    return name.ends_with(".dll") || name.ends_with(".dll.bytes");
}

// Every module the release holds, loose or as an asset of the hotupdate bundle, checked.
void VerifyModules(const std::vector<fs::path>& files,
                   const std::vector<net::CatalogEntry>& entries,
                   std::span<const runtime::PublicKey> keys) {
    namespace folders = core::PersistentFolders;
    const std::string bundle = core::Path::Combine(folders::kAssetBundles, folders::kModuleBundle);
    std::string problems;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = entries[i].path;
        if (path.starts_with(std::string(folders::kHotUpdateDlls) + "/") && IsModuleName(path)) {
            if (auto why = ModuleRefusal(core::File::ReadAllBytes(files[i].string()), keys))
                problems += "\n  " + path + ": " + *why;
        } else if (path == bundle) {
            auto archive = storage::BundleArchive::Open(files[i].string());
            const auto& assets = archive->manifest().assets;
            for (std::size_t a = 0; a < assets.size(); ++a)
                if (IsModuleName(assets[a].path))
                    if (auto why = ModuleRefusal(archive->ReadAsset(a), keys))
                        problems +=
                            "\n  " + path + "!/" + std::string(assets[a].path) + ": " + *why;
        }
    }
    if (!problems.empty())
        throw core::FormatError(
            "a module of the release would be refused by devices that trust "
            "the --trusted-key keys; nothing was published:" +
            problems);
}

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
    if (!options.trusted.empty()) {
        std::vector<runtime::PublicKey> keys;
        for (const auto& file : options.trusted)
            keys.push_back(runtime::PublicKey::FromFile(file));
        VerifyModules(files, entries, keys);
    }

    // What devices on the release now in OUT will change.
    std::optional<net::Catalog> before;
    std::error_code exists;
    if (fs::exists(fs::path(options.out) / "catalog.json", exists))
        before = pack::Catalogs::Read(options.out);
    const auto changes = pack::Catalogs::Changes(before ? &*before : nullptr, catalog);
    std::printf("release %s against %s:\n%s", options.version.c_str(),
                before ? ("release " + before->version() + " in " + options.out).c_str()
                       : ("no earlier release in " + options.out).c_str(),
                pack::Catalogs::DescribeAll(changes).c_str());
    std::fflush(stdout);  // before any refusal on stderr
    const auto removed =
        std::count_if(changes.begin(), changes.end(), [](const pack::CatalogChange& change) {
            return change.kind == pack::CatalogChange::Kind::Removed;
        });
    if (removed > 0 && !options.allowRemovals)
        throw core::FormatError(
            "release " + options.version + " would remove " + std::to_string(removed) + " file" +
            (removed == 1 ? "" : "s") + " that release " + before->version() +
            " has: a release is the whole persistent content, and devices delete what it no "
            "longer lists. Add them to --from, or pass --allow-removals; nothing was published");
    if (options.dryRun) {
        std::printf("dry run: nothing was published\n");
        return 0;
    }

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
        ->required()
        ->check(cli::ExistingFolder);
    command.add_option("--version", options->version, "the release's version")->required();
    command.add_option("--key", options->key, "the private key to sign the catalog with")
        ->required()
        ->check(cli::ExistingFile);
    command.add_option("--out", options->out, "the folder to publish (may hold earlier releases)")
        ->required();
    command
        .add_option("--trusted-key", options->trusted,
                    "a public key devices trust (once per key): every module must be signed by one")
        ->type_name("KEY")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(cli::PublicKeyFile).description(""));
    command.add_flag("--allow-removals", options->allowRemovals,
                     "publish even though files of the release in OUT are left out (devices "
                     "delete them)");
    command.add_flag("--dry-run", options->dryRun, "print what the release changes; write nothing");
    return [options] { return Release(*options); };
}

const pack::Registration kRelease{"release", "Publishes a signed hot-update release", &Define};

}  // namespace
