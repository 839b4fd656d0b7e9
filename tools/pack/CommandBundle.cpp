// aot-pack bundle OUT --name NAME [--compress] --from DIR
//
// Every regular file under DIR becomes an asset, its path relative to DIR ("/"-separated) and
// its type from its extension. Each is read first as the engine will read it; a file it would
// refuse is named with the reason, and nothing is written.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ArchiveWriter.h"
#include "AssetCheck.h"
#include "FilesUnder.h"
#include "PackCommand.h"
#include "Progress.h"
#include "core/File.h"
#include "storage/BundleManifest.h"

namespace {

struct Options {
    std::string out;
    std::string name;
    std::string from;
    bool compress = false;
    bool unchecked = false;
    bool quiet = false;
};

int Pack(const Options& options) {
    using storage::BundleManifest;
    // Tested before the folder is walked, so a bad name fails without touching a file.
    if (!BundleManifest::IsPlainName(options.name))
        throw core::FormatError("the bundle name '" + options.name +
                                "' is not a plain name (no '/', '\\', '..' or NUL, at most 255 "
                                "bytes)");
    const auto files = pack::FilesUnder(options.from);
    // Compared before any file is read; exactly kMaxAssets files still pass.
    if (files.size() > BundleManifest::kMaxAssets)
        throw core::FormatError("a bundle holds at most 65536 assets; " + options.from + " has " +
                                std::to_string(files.size()) + " files");
    BundleManifest manifest{options.name, {}};
    pack::ArchiveWriter zip(pack::EntryTime::FromEnvironment());
    // One method for all assets; the manifest entry added further down is deflated whichever is
    // chosen.
    const auto method = options.compress ? pack::ArchiveWriter::Method::Deflate
                                         : pack::ArchiveWriter::Method::Store;
    int faults = 0;
    for (const auto& file : files) {
        const std::string path = pack::RelativeName(file, options.from);
        // An empty string means no fault. Each later test runs only while it is still empty, so a
        // file is reported with its first fault alone. The path test applies even with
        // --unchecked.
        std::string fault = BundleManifest::PathFault(path);
        const auto type = storage::AssetTypeFromPath(path);
        if (fault.empty() && !options.unchecked)
            fault = pack::AssetCheck::SizeFault(type, std::filesystem::file_size(file));
        // The size has passed by now, so a file over its limit is never loaded into memory. Text
        // assets get the path and size tests only.
        if (fault.empty() && !options.unchecked && type != storage::AssetType::TextAsset) {
            const auto bytes = core::File::ReadAllBytes(file.string());
            fault = pack::AssetCheck::Fault(
                type, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        // Skips the file but carries on, so one run names every bad file: with 3 bad ones among
        // 10, three lines are printed before the throw below.
        if (!fault.empty()) {
            std::fprintf(stderr, "aot-pack bundle: %s: %s\n", file.string().c_str(), fault.c_str());
            ++faults;
            continue;
        }
        // The manifest path and the entry name come from the same string; the entry is
        // kContentPrefix plus that path, so change both together.
        manifest.Add(path, type);
        zip.AddFile(std::string(BundleManifest::kContentPrefix) + path, file.string(), method);
    }
    // Must stay ahead of zip.Write, which is the step that produces the output file.
    if (faults > 0)
        throw core::FormatError(std::to_string(faults) + " file" + (faults > 1 ? "s" : "") +
                                " the engine would not read; " + options.out + " not written");
    // Added after the loop because the JSON has to list every asset.
    zip.AddBytes(std::string(BundleManifest::kEntry), manifest.ToJson(),
                 pack::ArchiveWriter::Method::Deflate);
    pack::Progress progress("aot-pack bundle", options.quiet, zip.totalBytes());
    zip.Write(options.out, &progress);
    // files.size() equals the number of assets here, since a single skipped file would have thrown
    // above.
    std::printf("%s: bundle '%s', %zu assets\n", options.out.c_str(), options.name.c_str(),
                files.size());
    return 0;
}

pack::Action Define(CLI::App& command) {
    // Shared with the returned action: parsing fills these fields after Define has returned, so a
    // local object would be gone by then.
    auto options = std::make_shared<Options>();
    command.add_option("OUT", options->out, "the bundle file to write (folders are made)")
        ->required();
    command.add_option("--name", options->name, "the bundle's name, as the boot layer asks for it")
        ->required();
    command.add_option("--from", options->from, "the folder whose files become the assets")
        ->required()
        ->check(cli::ExistingPath);
    command.add_flag("--compress", options->compress,
                     "deflate the assets (default: stored, read in place)");
    command.add_flag("--unchecked", options->unchecked,
                     "pack assets as they are, unread (test data of broken assets)");
    command.add_flag("-q,--quiet", options->quiet, "show no progress");
    return [options] { return Pack(*options); };
}

const pack::Registration kBundle{"bundle", "Packs a folder into a bundle", &Define};

}  // namespace
