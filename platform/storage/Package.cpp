/*
 * Opens an application package, either a folder or a zip file, and serves the built-in files under
 * its "builtin/" prefix. Open fixes the path and the kind of package, then lists the built-in
 * files and settles the scene order from that list. Later reads are answered only for files on the
 * list, from the zip when zip_ is set and from disk otherwise. Problems with single files are
 * collected in warnings_ and do not stop the opening.
 */
#include "storage/Package.h"

#include <algorithm>
#include <filesystem>

#include "core/File.h"
#include "storage/BundleLocation.h"
#include "storage/ZipArchive.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuiltin = "builtin/";
constexpr std::string_view kSceneList = "scenes.txt";

std::string Trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

Package::Package(std::string path) : path_(std::move(path)) {}

Package::~Package() = default;

std::unique_ptr<Package> Package::Open(std::string_view path) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error).lexically_normal();
    if (error || path.empty())
        throw core::IoError("cannot open package '" + std::string(path) + "'");
    std::string text = absolute.string();
    // Drops the slash that normalising keeps, so "/data/game/" is stored as "/data/game" and later
    // joins do not double it. The size test leaves a bare "/" alone.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::unique_ptr<Package> package(new Package(text));
    if (fs::is_directory(absolute, error)) {
        if (!fs::is_directory(absolute / "assets", error))
            throw core::IoError("package folder '" + text + "' has no 'assets' folder");
    } else if (fs::is_regular_file(absolute, error)) {
        package->zip_ = ZipArchive::OpenFile(text);
    } else {
        throw core::IoError("cannot open package '" + text + "': no such file or folder");
    }
    package->ListBuiltins();
    package->ReadSceneList();
    return package;
}

std::string Package::streamingAssetsPath() const {
    return isApk() ? BundleLocation::PackageLocation(path_, "assets") : path_ + "/assets";
}

void Package::ListBuiltins() {
    std::vector<std::string> paths;
    if (zip_) {
        for (std::uint64_t i = 0; i < zip_->EntryCount(); ++i) {
            ZipArchive::Entry entry = zip_->Stat(i);
            std::string_view name = entry.name;
            // The name must be longer than the prefix, which drops the entry "builtin/" itself,
            // and a trailing slash marks a folder entry.
            if (name.size() <= kBuiltin.size() || name.substr(0, kBuiltin.size()) != kBuiltin ||
                name.back() == '/')
                continue;
            paths.emplace_back(name.substr(kBuiltin.size()));
        }
    } else {
        fs::path root = fs::path(path_) / "builtin";
        std::error_code error;
        if (fs::is_directory(root, error))
            for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
                 it.increment(error))
                if (it->is_regular_file())
                    paths.push_back(it->path().lexically_relative(root).generic_string());
    }
    // Gives the same order whatever order the zip or the file system lists files in. The default
    // scene order comes from it.
    std::sort(paths.begin(), paths.end());
    for (auto& path : paths) {
        if (std::string fault = BundleManifest::PathFault(path); !fault.empty()) {
            warnings_.push_back("Package '" + path_ + "': built-in file '" + path +
                                "' is left out: " + fault);
            continue;
        }
        // Worked out before the next line moves `path` away.
        AssetType type = AssetTypeFromPath(path);
        builtins_.push_back({std::move(path), type});
    }
}

void Package::ReadSceneList() {
    auto isScene = [&](std::string_view path) {
        return std::any_of(builtins_.begin(), builtins_.end(), [&](const Builtin& b) {
            return b.path == path && b.type == AssetType::Scene;
        });
    };
    bool listed = std::any_of(builtins_.begin(), builtins_.end(),
                              [](const Builtin& b) { return b.path == kSceneList; });
    if (!listed) {
        // With no scene list, every built-in scene counts, in sorted path order. With one, its own
        // order holds and scenes it does not name are left out.
        for (const auto& b : builtins_)
            if (b.type == AssetType::Scene)
                scenes_.push_back(b.path);
        return;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadBuiltin(kSceneList, core::ReadLimits::kSceneList);
    } catch (const core::Error& e) {
        warnings_.push_back("Package '" + path_ +
                            "': the scene list cannot be read: " + e.message());
        // A list that exists but cannot be read leaves scenes_ empty; it does not fall back to all
        // scenes.
        return;
    }
    for (const auto& line : core::SplitLines(
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        std::string path = Trimmed(line);
        if (path.empty())
            continue;
        if (isScene(path))
            scenes_.push_back(path);
        else
            warnings_.push_back("Package '" + path_ + "': the scene list names '" + path +
                                "', which is not a built-in scene");
    }
}

std::vector<std::uint8_t> Package::ReadBuiltin(std::string_view path) const {
    auto builtin = std::find_if(builtins_.begin(), builtins_.end(),
                                [&](const Builtin& b) { return b.path == path; });
    // An unknown path gets the TextAsset limit only as a placeholder, since the overload called
    // next throws for it.
    AssetType type = builtin == builtins_.end() ? AssetType::TextAsset : builtin->type;
    return ReadBuiltin(path, core::ReadLimit{"size limit", AssetSizeLimit(type)});
}

std::vector<std::uint8_t> Package::ReadBuiltin(std::string_view path,
                                               const core::ReadLimit& limit) const {
    auto builtin = std::find_if(builtins_.begin(), builtins_.end(),
                                [&](const Builtin& b) { return b.path == path; });
    // This lookup must stay ahead of the read: it keeps a path that ListBuiltins left out, or one
    // with ".." segments, from being joined to the package path below.
    if (builtin == builtins_.end())
        throw core::IoError("package '" + path_ + "' has no built-in file '" + std::string(path) +
                            "'");
    std::string entry = std::string(kBuiltin) + std::string(path);
    if (zip_) {
        // The archive is shared by all callers of this const method, so finding and reading an
        // entry happen under one lock. Folder packages read without it.
        std::lock_guard lock(mutex_);
        auto index = zip_->Find(entry);
        if (!index)
            throw core::IoError("package '" + path_ + "' has no entry '" + entry + "'");
        return zip_->Read(*index, limit);
    }
    return core::File::ReadAllBytes(path_ + "/" + entry, limit);
}

}  // namespace storage
