/*
 * Turns the release record into JSON and back. ToJson nests the two catalogs as objects through
 * Catalog's own text form, and Parse hands them back to Catalog::Parse so that they pass its
 * checks again. In Parse a wrong type or a path outside the release folders ends in CatalogError,
 * and no half-filled state gets out.
 */
#include "net/ReleaseState.h"

#include <climits>

#include <nlohmann/json.hpp>

#include "net/NetError.h"

namespace net {
namespace {

using nlohmann::json;

json CatalogOrNull(const std::optional<Catalog>& catalog) {
    return catalog ? json::parse(catalog->ToJson()) : json(nullptr);
}

std::optional<Catalog> CatalogFrom(const json& value, const DeliveryFolders& folders) {
    if (value.is_null())
        return std::nullopt;
    return Catalog::Parse(value.dump(), folders);
}

}  // namespace

std::string ReleaseState::InstalledVersion() const {
    return installed ? installed->version() : std::string();
}

std::string ReleaseState::InstalledId() const {
    return installed ? installed->Id() : std::string();
}

std::string ReleaseState::ToJson() const {
    // Parse looks these keys up by name, so renaming one, highestRelease apart, makes records
    // already on disk fail to parse.
    json doc = {
        {"installed", CatalogOrNull(installed)},
        {"canRollBack", canRollBack},
        {"previous", CatalogOrNull(previous)},
        {"backup", backup},
        {"backedUp", backedUp},
        {"placed", placed},
        {"generation", generation},
        {"refused", refused},
        {"unreportedRollback", unreportedRollback ? json(*unreportedRollback) : json(nullptr)},
        {"highestRelease", highestRelease}};
    return doc.dump();
}

ReleaseState ReleaseState::Parse(std::string_view text, const DeliveryFolders& folders) {
    // Text that is not JSON gives a discarded value instead of an exception; the first at() on it
    // then throws and is reported like other damage.
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    try {
        ReleaseState state;
        state.installed = CatalogFrom(doc.at("installed"), folders);
        state.canRollBack = doc.at("canRollBack").get<bool>();
        state.previous = CatalogFrom(doc.at("previous"), folders);
        state.backup = doc.at("backup").get<std::string>();
        state.backedUp = doc.at("backedUp").get<std::vector<std::string>>();
        state.placed = doc.at("placed").get<std::vector<std::string>>();
        // A number of another kind (1e65, -1) would not convert; the next install adds one.
        const json& generation = doc.at("generation");
        // The kind is tested first because get() would convert -1 silently. With a 32-bit int the
        // largest number accepted is 2147483646, which still leaves room for one more.
        if (!generation.is_number_unsigned() ||
            generation.get<std::uint64_t>() >= static_cast<std::uint64_t>(INT_MAX))
            throw CatalogError("release record has no generation number");
        state.generation = static_cast<int>(generation.get<std::uint64_t>());
        state.refused = doc.at("refused").get<std::vector<std::string>>();
        if (!doc.at("unreportedRollback").is_null())
            state.unreportedRollback = doc.at("unreportedRollback").get<std::string>();
        // Records from before release numbers have none.
        if (auto highest = doc.find("highestRelease"); highest != doc.end()) {
            if (!highest->is_number_unsigned())
                throw CatalogError("release record's highest release is not a release number");
            state.highestRelease = highest->get<std::uint64_t>();
        }
        // RollBack turns these paths into moves and removals, so one outside the release folders
        // must not get through.
        for (const auto& list : {state.backedUp, state.placed}) {
            for (const auto& path : list) {
                if (!folders.IsReleasePath(path))
                    throw CatalogError("release record names '" + path + "'");
            }
        }
        // The name is joined to the state folder and later discarded, so it must be a single
        // folder: "backup-5" passes, "../x" does not, and empty means there is no backup.
        if (state.backup.find('/') != std::string::npos ||
            state.backup.find("..") != std::string::npos)
            throw CatalogError("release record names backup folder '" + state.backup + "'");
        return state;
    } catch (const json::exception& e) {
        throw CatalogError(std::string("release record is damaged: ") + e.what());
    }
}

}  // namespace net
