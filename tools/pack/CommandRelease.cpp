// aot-pack release --from DIR --version V --key PRIVATE_KEY... --out OUT [--root ROOT]
//                  [--release N] [--expires-in DAYS | --expires TIME] [--trusted-key KEY]...
//                  [--allow-removals] [--dry-run] [--patches-from N] [--patch-max-share S]:
// a hot-update release as static files that any HTTP server or CDN serves.
//
//   OUT/catalog.json                   version, release number, expiry, and per file its
//                                      persistent path, size, SHA-256 and patches
//   OUT/catalogs/<N>.json              release N's catalog, kept for the patches of later ones
//   OUT/signatures/<catalog SHA>.sig   Ed25519 signatures of catalog.json's exact bytes, one
//                                      per --key, and the root version they answer to
//   OUT/files/<SHA-256>                each file, and each patch, under its content's hash
//   OUT/root/<N>.json                  with --root: that root, for devices to walk to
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
//
// A file that differs from its copy in one of the last N releases in OUT (--patches-from,
// 2 by default, 0 for none) gets a zstd patch from that copy, listed in its entry, unless
// the patch is larger than --patch-max-share of the file (0.6): a device holding that copy
// downloads the patch instead of the file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "Catalogs.h"
#include "FilesUnder.h"
#include "PackCommand.h"
#include "ReleasePatches.h"
#include "TemporaryFile.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/Catalog.h"
#include "net/Sha256.h"
#include "net/Signatures.h"
#include "net/TrustRoot.h"
#include "net/UtcTime.h"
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
    std::vector<std::string> keys;
    std::string out;
    std::vector<std::string> trusted;
    bool allowRemovals = false;
    bool dryRun = false;
    std::string root;
    std::uint64_t release = 0;
    int expiresInDays = 30;
    std::string expires;
    std::size_t patchesFrom = 2;
    double patchMaxShare = 0.6;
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

// The release number devices must see grow: the one given, else the catalog in OUT's plus one.
std::uint64_t ReleaseNumber(const Options& options, const net::DeliveryFolders& folders) {
    const fs::path current = fs::path(options.out) / "catalog.json";
    std::error_code error;
    std::uint64_t previous = 0;
    if (fs::exists(current, error))
        previous = net::Catalog::Parse(core::File::ReadAllText(current.string()), folders).number();
    if (options.release == 0)
        return previous + 1;
    if (options.release <= previous)
        throw core::FormatError("--release " + std::to_string(options.release) +
                                " is not above release " + std::to_string(previous) + " in " +
                                options.out + ": devices that have it would refuse this one");
    return options.release;
}

std::int64_t Expiry(const Options& options) {
    if (options.expires.empty())
        return net::UtcTime::Now() + std::int64_t{options.expiresInDays} * 86400;
    auto time = net::UtcTime::Parse(options.expires);
    if (!time)
        throw pack::UsageError("--expires " + options.expires +
                               " is not a UTC time like 2027-01-31T20:02:08Z");
    if (*time <= net::UtcTime::Now())
        std::fprintf(stderr,
                     "aot-pack release: warning: --expires %s has passed: devices will "
                     "not install this release\n",
                     options.expires.c_str());
    return *time;
}

// With --root, the root the release keys answer to; it is published as OUT/root/<N>.json,
// which never changes once written.
std::optional<net::TrustRoot> PublishRoot(const Options& options) {
    if (options.root.empty())
        return std::nullopt;
    const std::string text = core::File::ReadAllText(options.root);
    net::TrustRoot root = net::TrustRoot::Parse(text).root;
    fs::path target = fs::path(options.out) / "root" / (std::to_string(root.version()) + ".json");
    std::error_code error;
    if (fs::exists(target, error)) {
        if (core::File::ReadAllText(target.string()) != text)
            throw core::FormatError(target.string() + " holds another root " +
                                    std::to_string(root.version()) + " than " + options.root);
        return root;
    }
    for (std::uint64_t v = 1; v < root.version(); ++v) {
        if (!fs::exists(fs::path(options.out) / "root" / (std::to_string(v) + ".json"), error))
            std::fprintf(stderr,
                         "aot-pack release: warning: %s has no root/%llu.json: devices "
                         "that pin an older root cannot walk to root %llu\n",
                         options.out.c_str(), static_cast<unsigned long long>(v),
                         static_cast<unsigned long long>(root.version()));
    }
    fs::create_directories(target.parent_path(), error);
    pack::TemporaryFile::WriteWhole(target.string(), text);
    return root;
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
    std::vector<pipeline::PrivateKey> keys;
    for (const auto& file : options.keys)
        keys.push_back(pipeline::PrivateKey::FromFile(file));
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
    net::Catalog catalog(
        net::Catalog::Release{options.version, ReleaseNumber(options, folders), Expiry(options)},
        entries, folders);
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
    fs::create_directories(out / "catalogs", error);
    if (error)
        throw core::IoError("cannot create " + options.out + ": " + error.message());
    if (options.patchesFrom > 0) {
        const auto earlier =
            pack::ReleasePatches::Earlier(options.out, folders, options.patchesFrom);
        const auto made =
            pack::ReleasePatches::Make(options.out, earlier, files, entries, options.patchMaxShare);
        if (made.patches > 0 || made.leftOut > 0)
            std::printf(
                "patches from the last %zu releases: %zu made (%llu bytes for %llu bytes "
                "of files), %zu left out (more than %g %% of their file)\n",
                earlier.size(), made.patches, static_cast<unsigned long long>(made.patchBytes),
                static_cast<unsigned long long>(made.fileBytes), made.leftOut,
                options.patchMaxShare * 100);
        catalog = net::Catalog(
            net::Catalog::Release{catalog.version(), catalog.number(), catalog.expires()}, entries,
            folders);
        text = catalog.ToJson();
        if (text.size() > net::Catalog::kMaxBytes)
            throw core::FormatError(
                core::OverLimitText("the catalog", core::ReadLimits::kCatalog, text.size()) +
                ": publish with fewer --patches-from");
    }

    net::SignatureFile signatures;
    for (const auto& key : keys)
        signatures.signatures.push_back(
            {key.Public().Id(),
             key.Sign(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))});
    // Checked as devices check it, before anything is published.
    if (!options.root.empty()) {
        auto root = net::TrustRoot::Parse(core::File::ReadAllText(options.root)).root;
        signatures.root = root.version();
        signatures.RequireThreshold(text, root.releases(),
                                    "the catalog (root " + std::to_string(root.version()) + ")",
                                    "release");
    }

    for (std::size_t i = 0; i < files.size(); ++i)
        Store(files[i], out / "files" / entries[i].sha256, entries[i].size);
    PublishRoot(options);
    pack::TemporaryFile::WriteWhole(
        (out / "signatures" / (net::Sha256::OfBytes(text) + ".sig")).string(), signatures.ToJson());
    pack::ReleasePatches::Keep(options.out, catalog.number(), text);
    pack::TemporaryFile::WriteWhole((out / "catalog.json").string(), text);
    std::printf("release %s: number %llu, expires %s, %zu files, %llu bytes, catalog %s\n",
                options.version.c_str(), static_cast<unsigned long long>(catalog.number()),
                net::UtcTime::Format(*catalog.expires()).c_str(), entries.size(),
                static_cast<unsigned long long>(catalog.TotalBytes()), catalog.Id().c_str());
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
    command
        .add_option("--key", options->keys,
                    "a private key to sign the catalog with (once per key: a root's release "
                    "threshold may ask for several)")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(cli::ExistingFile);
    command
        .add_option("--root", options->root,
                    "the root whose release keys sign (published as OUT/root/<N>.json)")
        ->check(cli::ExistingFile);
    command.add_option("--release", options->release,
                       "the release number (default: the one in OUT plus one)");
    auto* in = command
                   .add_option("--expires-in", options->expiresInDays,
                               "days until devices stop taking the release (default 30)")
                   ->check(CLI::Range(1, 3650).description(""));
    auto* at = command.add_option("--expires", options->expires,
                                  "the expiry as a UTC time (2027-01-31T20:02:08Z)");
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
    command
        .add_option("--patches-from", options->patchesFrom,
                    "patch each changed file from its copies in the last N releases in OUT "
                    "(default 2; 0: no patches)")
        ->check(CLI::Range(std::size_t{0}, net::Catalog::kMaxPatches).description(""));
    command
        .add_option("--patch-max-share", options->patchMaxShare,
                    "leave out a patch larger than this share of its file (default 0.6)")
        ->check(CLI::Range(0.0, 1.0).description(""));
    // Checked here rather than with CLI11's excludes, whose note breaks the one-line help.
    return [options, in, at] {
        if (in->count() > 0 && at->count() > 0)
            throw pack::UsageError("--expires-in and --expires exclude each other");
        return Release(*options);
    };
}

const pack::Registration kRelease{"release", "Publishes a signed hot-update release", &Define};

}  // namespace
