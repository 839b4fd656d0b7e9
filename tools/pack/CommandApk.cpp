// aot-pack apk OUT.apk --assets DIR [--builtin DIR] [--root ROOT]
//
// The application package: DIR's files under "assets/" (the streaming assets) and the
// built-in content's under "builtin/". Bundles are stored uncompressed with their data on a
// 4 KiB boundary, so the engine can open them, even map them, in place inside the package;
// everything else is deflated. A file under assets/AssetbundlesCache/ must be a bundle: one
// that is not would only fail at boot. --root pins a root of trust as builtin/root.json.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ArchiveWriter.h"
#include "FilesUnder.h"
#include "PackCommand.h"
#include "Progress.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/TrustRoot.h"
#include "storage/BundleArchive.h"

namespace {

namespace fs = std::filesystem;

const std::string kBundleFolder = std::string(core::PersistentFolders::kAssetBundles) + "/";
constexpr std::string_view kSceneList = "scenes.txt";

struct Options {
    std::string out;
    std::string assets;
    std::string builtin;
    std::string root;
    bool quiet = false;
};

// Empty when `file` opens as a bundle, else why not.
std::string BundleFault(const fs::path& file) {
    try {
        storage::BundleArchive::Open(file.string());
        return {};
    } catch (const core::Error& e) {
        return e.message();
    }
}

int AddFolder(pack::ArchiveWriter& zip, const std::string& folder, std::string_view prefix,
              bool assets, int& faults) {
    int bundles = 0;
    for (const auto& file : pack::FilesUnder(folder)) {
        const std::string name = pack::RelativeName(file, folder);
        const std::string fault = BundleFault(file);
        if (assets && name.starts_with(kBundleFolder) && !fault.empty()) {
            std::fprintf(stderr, "aot-pack apk: %s: not a bundle: %s\n", file.string().c_str(),
                         fault.c_str());
            ++faults;
            continue;
        }
        const bool bundle = fault.empty();
        bundles += bundle;
        zip.AddFile(
            std::string(prefix) + name, file.string(),
            bundle ? pack::ArchiveWriter::Method::Store : pack::ArchiveWriter::Method::Deflate,
            bundle);
    }
    return bundles;
}

int Pack(const Options& options) {
    pack::ArchiveWriter zip(pack::EntryTime::FromEnvironment());
    int faults = 0;
    int bundles = AddFolder(zip, options.assets, "assets/", true, faults);
    if (!options.builtin.empty())
        bundles += AddFolder(zip, options.builtin, "builtin/", false, faults);
    if (!options.root.empty()) {
        std::error_code exists;
        if (!options.builtin.empty() &&
            fs::exists(fs::path(options.builtin) / net::TrustRoot::kBuiltinPath, exists))
            throw core::FormatError(options.builtin + " has a " + net::TrustRoot::kBuiltinPath +
                                    " already; give the root once");
        net::TrustRoot::Pinned(core::File::ReadAllText(options.root));  // what devices check
        zip.AddFile(std::string("builtin/") + net::TrustRoot::kBuiltinPath, options.root,
                    pack::ArchiveWriter::Method::Deflate, false);
    }
    if (faults > 0)
        throw core::FormatError(std::to_string(faults) + " file" + (faults > 1 ? "s" : "") +
                                " under assets/" + std::string(kBundleFolder) +
                                " that the engine cannot open; " + options.out + " not written");
    std::error_code error;
    if (options.builtin.empty() ||
        !fs::is_regular_file(fs::path(options.builtin) / kSceneList, error))
        std::fprintf(stderr,
                     "aot-pack apk: warning: builtin/%s is missing: the package lists no "
                     "built-in scenes (aot-pack check calls this an error)\n",
                     std::string(kSceneList).c_str());
    {
        pack::Progress progress("aot-pack apk", options.quiet, zip.totalBytes());
        zip.Write(options.out, &progress);
    }
    std::printf("%s: package, %d bundles stored\n", options.out.c_str(), bundles);
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("OUT", options->out, "the APK to write (folders are made)")->required();
    command.add_option("--assets", options->assets, "the streaming assets folder (assets/)")
        ->required()
        ->check(cli::ExistingPath);
    command
        .add_option("--builtin", options->builtin,
                    "the built-in content folder (builtin/: scenes.txt, scenes, Resources/)")
        ->check(cli::ExistingPath);
    command
        .add_option("--root", options->root,
                    "the root of trust the package pins (from aot-pack root init), as builtin/" +
                        std::string(net::TrustRoot::kBuiltinPath))
        ->check(cli::ExistingFile);
    command.add_flag("-q,--quiet", options->quiet, "show no progress");
    return [options] { return Pack(*options); };
}

const pack::Registration kApk{"apk", "Packs an application package (APK)", &Define};

}  // namespace
