/*
 * Loads assets from the package's built-in files and hands out raw pointers to them. LoadOf turns
 * a requested path into the first matching built-in path and passes it to LoadBuiltin, which
 * answers from the Loaded() map or else reads, decodes and stores the asset. The map owns the
 * objects, so a returned pointer must not be used after UnloadAll.
 */
#include "engine/Resources.h"

#include <map>
#include <memory>

#include "core/File.h"
#include "engine/Device.h"
#include "storage/Package.h"

namespace engine {

using storage::AssetType;
using storage::Package;
namespace {

constexpr std::string_view kFolder = "Resources/";

// Loaded built-in assets by built-in path; they stay for the run. Main thread only.
std::map<std::string, std::unique_ptr<Object>, std::less<>>& Loaded() {
    static std::map<std::string, std::unique_ptr<Object>, std::less<>> loaded;
    return loaded;
}

// "Resources/ui/Panel.prefab" answers "ui/Panel" (and "ui/Panel.prefab").
bool Answers(std::string_view builtinPath, std::string_view requested) {
    if (!builtinPath.starts_with(kFolder))
        return false;
    std::string_view rest = builtinPath.substr(kFolder.size());
    if (rest == requested)
        return true;
    std::string folder = core::Path::GetDirectoryName(rest);
    std::string stem = core::Path::GetFileNameWithoutExtension(rest);
    // A file directly under Resources/ has no folder part, so "Resources/logo.png" answers "logo"
    // and not "/logo".
    return (folder.empty() ? stem : folder + "/" + stem) == requested;
}

}  // namespace

Object* Resources::LoadOf(std::string_view path, std::optional<AssetType> type) {
    const Package* package = Device::package();
    if (!package || path.empty())
        return nullptr;
    // The first match in package order decides: if it fails to load, null is returned and later
    // matches are not tried.
    for (const auto& builtin : package->builtins())
        if (AssetTypeAccepts(type, builtin.type) && Answers(builtin.path, path))
            return LoadBuiltin(builtin.path);
    return nullptr;
}

Object* Resources::LoadBuiltin(std::string_view builtinPath) {
    auto& loaded = Loaded();
    // An entry whose object is no longer alive counts as missing: the asset is decoded again and
    // replaces it below.
    if (auto it = loaded.find(builtinPath); it != loaded.end() && it->second->IsAlive())
        return it->second.get();
    const Package* package = Device::package();
    if (!package)
        return nullptr;
    const Package::Builtin* builtin = nullptr;
    for (const auto& b : package->builtins())
        if (b.path == builtinPath)
            builtin = &b;
    if (!builtin || builtin->type == AssetType::Scene)
        return nullptr;
    std::shared_ptr<detail::DecodedAsset> decoded;
    try {
        decoded =
            detail::DecodeAsset(builtin->path, builtin->type, package->ReadBuiltin(builtin->path));
    } catch (const std::exception& e) {
        // A read or decode error does not leave this method; MakeAsset goes on with what
        // FailedAsset supplies.
        decoded = detail::FailedAsset(builtin->path, e.what());
    }
    auto object = detail::MakeAsset(*decoded, package->path() + "!/builtin");
    if (!object)
        return nullptr;
    // Taken before the move below, which leaves object null.
    Object* raw = object.get();
    loaded.insert_or_assign(std::string(builtinPath), std::move(object));
    return raw;
}

void Resources::UnloadAll() {
    Loaded().clear();
}

}  // namespace engine
