// aot-pack list FILE
//
// A bundle: its name, then one line per asset: path, type, size in bytes. Any other zip (an
// APK): one line per entry: name, size, and how it is kept (stored or deflated). FILE may also
// be a package location (jar:file://<apk>!/<entry>) naming a bundle inside a package, a root of
// trust (see RootListing.h), or a release catalog (catalog.json, the folder aot-pack release
// wrote, or the URL a release is served from): its version, then one line per file: persistent
// path, size, SHA-256.
#include <cstdio>
#include <memory>

#include <filesystem>

#include "Catalogs.h"
#include "PackCommand.h"
#include "RootListing.h"
#include "core/File.h"
#include "storage/BundleArchive.h"
#include "storage/BundleLocation.h"
#include "storage/ZipArchive.h"

namespace {

int ListBundle(const storage::BundleArchive& bundle) {
    std::printf("bundle %s\n", bundle.name().c_str());
    const auto& assets = bundle.manifest().assets;
    for (std::size_t i = 0; i < assets.size(); ++i)
        std::printf("%s\t%s\t%llu\n", std::string(assets[i].path).c_str(),
                    std::string(storage::AssetTypeName(assets[i].type)).c_str(),
                    static_cast<unsigned long long>(bundle.AssetSize(i)));
    return 0;
}

int ListCatalog(const std::string& where) {
    const net::Catalog catalog = pack::Catalogs::Read(where);
    std::printf("release %s: %zu files, %llu bytes, catalog %s\n", catalog.version().c_str(),
                catalog.files().size(), static_cast<unsigned long long>(catalog.TotalBytes()),
                catalog.Id().c_str());
    for (const auto& file : catalog.files())
        std::printf("%s\t%llu\t%s\n", file.path.c_str(), static_cast<unsigned long long>(file.size),
                    file.sha256.c_str());
    return 0;
}

int ListFile(const std::string& file) {
    if (file.ends_with(".json") && core::File::Exists(file)) {
        const std::string text = core::File::ReadAllText(file);
        if (pack::RootListing::LooksLikeRoot(text)) {
            pack::RootListing::Print(text);
            return 0;
        }
    }
    if (pack::Catalogs::IsCatalog(file))
        return ListCatalog(file);
    const auto location = storage::BundleLocation::Parse(file);
    auto zip = storage::ZipArchive::OpenFile(location.file);
    if (location.inPackage() || zip->Find(storage::BundleManifest::kEntry)) {
        zip.reset();
        return ListBundle(*storage::BundleArchive::Open(file));
    }
    std::printf("archive %s\n", file.c_str());
    for (std::uint64_t i = 0; i < zip->EntryCount(); ++i) {
        auto entry = zip->Stat(i);
        std::printf("%s\t%llu\t%s\n", entry.name.c_str(),
                    static_cast<unsigned long long>(entry.size),
                    entry.stored     ? "stored"
                    : entry.deflated ? "deflated"
                                     : "other");
    }
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    command
        .add_option("FILE", *file,
                    "the bundle, the APK, jar:file://APK!/ENTRY, or a release catalog (file, "
                    "folder or URL)")
        ->required()
        ->check(CLI::Validator(
            [](std::string& where) -> std::string {
                if (where.starts_with("http://") || where.starts_with("https://"))
                    return {};
                std::string path = where;
                if (path.starts_with("jar:file://"))
                    path =
                        path.substr(11, path.find('!') == std::string::npos ? std::string::npos
                                                                            : path.find('!') - 11);
                std::error_code error;
                return std::filesystem::exists(path, error) ? std::string()
                                                            : "no such file: " + path;
            },
            "FILE"));
    return [file] { return ListFile(*file); };
}

const pack::Registration kList{
    "list", "Shows a bundle's assets, an APK's entries or a release catalog's files", &Define};

}  // namespace
