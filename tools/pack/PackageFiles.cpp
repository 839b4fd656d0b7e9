/*
 * Gives a folder and a zip archive the same interface: a list of names made once on opening, and
 * reads by those names. Whether zip_ is set decides in the later calls between the archive and the
 * file system. Has searches the list, and Read asks it before touching either source.
 */
#include "PackageFiles.h"

#include <algorithm>
#include <filesystem>

#include "FilesUnder.h"
#include "core/File.h"
#include "storage/BundleLocation.h"

namespace pack {

namespace fs = std::filesystem;

std::unique_ptr<PackageFiles> PackageFiles::Open(std::string_view path) {
    std::error_code error;
    // When this fails the path comes back empty, so the existence test below reports it.
    const fs::path absolute = fs::absolute(fs::path(path), error);
    if (!fs::exists(absolute, error))
        throw core::IoError("no such file: " + std::string(path));
    std::unique_ptr<PackageFiles> package(new PackageFiles(absolute.lexically_normal().string()));
    if (fs::is_directory(absolute, error)) {
        for (const auto& file : FilesUnder(package->path_))
            package->names_.push_back(RelativeName(file, package->path_));
    } else {
        package->zip_ = storage::ZipArchive::OpenFile(package->path_);
        for (std::uint64_t i = 0; i < package->zip_->EntryCount(); ++i) {
            auto entry = package->zip_->Stat(i);
            // Names ending in a slash are folder entries, which hold no data.
            if (!entry.name.empty() && entry.name.back() != '/')
                package->names_.push_back(entry.name);
        }
        // Has uses a binary search, which needs the archive's entries put in order first.
        std::sort(package->names_.begin(), package->names_.end());
    }
    return package;
}

bool PackageFiles::Has(std::string_view name) const {
    return std::binary_search(names_.begin(), names_.end(), name);
}

bool PackageFiles::IsStored(std::string_view name) const {
    if (!zip_)
        return true;
    auto index = zip_->Find(name);
    return index && zip_->Stat(*index).stored;
}

std::optional<std::string> PackageFiles::Read(std::string_view name, std::uint64_t limit) const {
    if (!Has(name))
        return std::nullopt;
    if (zip_) {
        // Has found the name among the archive's own entries, so Find has a result to dereference.
        auto bytes = zip_->Read(*zip_->Find(name), limit);
        return std::string(bytes.begin(), bytes.end());
    }
    const std::string file = path_ + "/" + std::string(name);
    std::error_code error;
    // On failure file_size returns the largest possible value, so a file whose size cannot be
    // determined is refused here too.
    if (fs::file_size(file, error) > limit)
        throw core::FormatError(std::string(name) + " is larger than " + std::to_string(limit) +
                                " bytes");
    auto bytes = core::File::ReadAllBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

std::unique_ptr<storage::BundleArchive> PackageFiles::OpenBundle(std::string_view name) const {
    // A bundle in an APK is addressed by the archive's path and the entry name, without unpacking
    // it first.
    if (zip_)
        return storage::BundleArchive::Open(storage::BundleLocation::PackageLocation(path_, name));
    return storage::BundleArchive::Open(path_ + "/" + std::string(name));
}

}  // namespace pack
