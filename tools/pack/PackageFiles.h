// pack::PackageFiles: the files of an application package, a folder or an APK, by their names
// inside it ("assets/HybridCLRPrefabMapping.txt", "builtin/scenes.txt").
//
// Owns the APK's archive. Reads check the size against the caller's limit first. One thread.
//
//   auto package = pack::PackageFiles::Open("out/game.apk");
//   if (auto text = package->Read("builtin/scenes.txt", 1 << 20)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/BundleArchive.h"
#include "storage/ZipArchive.h"

namespace pack {

class PackageFiles {
  public:
    // A folder, or a file read as a zip. Throws core::IoError or storage::ZipError.
    static std::unique_ptr<PackageFiles> Open(std::string_view path);

    bool isApk() const { return zip_ != nullptr; }
    // Every file's name, sorted.
    const std::vector<std::string>& names() const { return names_; }
    bool Has(std::string_view name) const;
    // False for a compressed APK entry; a folder's files are always read in place.
    bool IsStored(std::string_view name) const;
    // Nothing when there is no such file. Throws core::Error when it cannot be read or is
    // larger than `limit`.
    std::optional<std::string> Read(std::string_view name, std::uint64_t limit) const;
    // Opens the file as the engine opens a bundle. Throws what BundleArchive::Open throws.
    std::unique_ptr<storage::BundleArchive> OpenBundle(std::string_view name) const;

    // Implementation.
  private:
    explicit PackageFiles(std::string path) : path_(std::move(path)) {}

    std::string path_;  // absolute
    std::unique_ptr<storage::ZipArchive> zip_;
    std::vector<std::string> names_;
};

}  // namespace pack
