/*
 * Turns the stored bytes of an asset into an engine object in two steps. DecodeAsset parses the
 * bytes into a DecodedAsset, which carries either content or a fault text, and MakeAsset moves
 * that content into a Shader, TextAsset, Texture2D or prefab template. Parse errors travel as text
 * in the fault field instead of as exceptions, and MakeAsset logs them with the place the asset
 * came from and returns null. The rules by which a lookup matches an asset's name and type are
 * kept here as well.
 */
#include "engine/Asset.h"

#include <variant>

#include "core/File.h"
#include "engine/EngineLog.h"
#include "engine/GameObject.h"
#include "engine/ObjectDescription.h"
#include "engine/Prefab.h"
#include "engine/Shader.h"
#include "engine/TextAsset.h"
#include "engine/Texture2D.h"

namespace engine {

using storage::AssetType;
namespace {

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

}  // namespace

namespace detail {

struct DecodedAsset {
    std::string path;
    AssetType type = AssetType::TextAsset;
    std::string fault;
    // The alternative held selects what MakeAsset builds; monostate remains when decoding threw or
    // the type was refused.
    std::variant<std::monostate, std::vector<std::uint8_t>, Texture2D::Image, ObjectDescription>
        content;
};

std::shared_ptr<DecodedAsset> FailedAsset(std::string path, std::string fault) {
    auto decoded = std::make_shared<DecodedAsset>();
    decoded->path = std::move(path);
    decoded->fault = std::move(fault);
    return decoded;
}

std::shared_ptr<DecodedAsset> DecodeAsset(std::string path, AssetType type,
                                          std::vector<std::uint8_t> bytes) {
    auto decoded = std::make_shared<DecodedAsset>();
    decoded->path = std::move(path);
    decoded->type = type;
    // A view into the buffer of `bytes`, so it may be read only in the cases that do not move
    // `bytes` away.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        switch (type) {
            case AssetType::GameObject:
                decoded->content = ObjectDescription::ParsePrefab(text);
                break;
            case AssetType::Texture2D:
                decoded->content = Texture2D::Decode(text);
                break;
            case AssetType::Scene:
                decoded->fault = "a scene is not an asset";
                break;
            case AssetType::TextAsset:
            case AssetType::Shader:
                decoded->content = std::move(bytes);
                break;
        }
    } catch (const core::Error& e) {
        decoded->fault = e.message();
    } catch (const std::exception& e) {
        decoded->fault = e.what();
    }
    return decoded;
}

std::unique_ptr<Object> MakeAsset(DecodedAsset& decoded, std::string_view where) {
    if (decoded.fault.empty()) {
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded.content)) {
            // Text and shaders share the byte vector alternative, so only the stored type tells
            // them apart.
            if (decoded.type == AssetType::Shader)
                return std::make_unique<Shader>(decoded.path,
                                                std::string(bytes->begin(), bytes->end()));
            return std::make_unique<TextAsset>(decoded.path, std::move(*bytes));
        }
        if (auto* image = std::get_if<Texture2D::Image>(&decoded.content))
            return std::make_unique<Texture2D>(decoded.path, std::move(*image));
        if (auto* description = std::get_if<ObjectDescription>(&decoded.content)) {
            std::string name = core::Path::GetFileNameWithoutExtension(decoded.path);
            // An unnamed description takes the file's name: "Prefabs/Panel.prefab" gives "Panel".
            // The template below is named after the file even when the description has a name of
            // its own.
            if (description->name.empty())
                description->name = name;
            auto prefab = Prefab::CreateTemplate(std::move(*description));
            prefab->setName(std::move(name));
            return prefab;
        }
        decoded.fault = "it was already made";
    }
    EngineLog::Warning("Cannot load asset '" + decoded.path + "' from '" + std::string(where) +
                       "': " + decoded.fault);
    return nullptr;
}

}  // namespace detail

// The base is initialised before the members, so the name is read from `path` before it is moved
// into path_.
Asset::Asset(std::string path, AssetType type)
    : Object(core::Path::GetFileNameWithoutExtension(path)), path_(std::move(path)), type_(type) {}

// For "Prefabs/Panel.prefab" both "prefabs/panel.prefab" and "PANEL" match, but "Panel.prefab"
// does not, being neither the whole path nor the bare name.
bool AssetNameMatches(std::string_view path, std::string_view requested) {
    if (requested.empty())
        return false;
    return EqualsIgnoringAsciiCase(path, requested) ||
           EqualsIgnoringAsciiCase(core::Path::GetFileNameWithoutExtension(path), requested);
}

// Scenes are refused before the filter is looked at, so neither an empty filter nor one asking for
// scenes lets them through.
bool AssetTypeAccepts(std::optional<AssetType> filter, AssetType type) {
    if (type == AssetType::Scene)
        return false;
    return !filter || *filter == type;
}

}  // namespace engine
