#include "engine/ObjectDescription.h"

#include <nlohmann/json.hpp>

#include "storage/BundleManifest.h"

namespace engine {

using storage::JsonNestsDeeperThan;
namespace {

using Json = nlohmann::json;

// Use one Reader per file: its object count runs across the whole tree and, for a scene, across
// all roots, so splitting a large scene into many roots does not get round the limit.
class Reader {
  public:
    // `where` grows with the recursion and locates a fault in the error text, as in
    // "objects[0].children[2].components[1]". Keys that are absent leave the defaults of the
    // description: an empty name, active, no components and no children.
    ObjectDescription Object(const Json& json, const std::string& where, int depth) {
        // Roots start at depth 0, so an object at depth 64 is accepted and one at 65 is refused
        // before its contents are read.
        if (depth > ObjectDescription::kMaxDepth)
            throw core::FormatError(where + ": objects nest deeper than 64 levels");
        // The object is counted before it is read: number 100000 passes and number 100001 throws.
        if (++count_ > ObjectDescription::kMaxObjects)
            throw core::FormatError("more than 100000 objects");
        if (!json.is_object())
            throw core::FormatError(where + " is not a JSON object");
        ObjectDescription object;
        for (const auto& [key, value] : json.items()) {
            if (key == "name") {
                if (!value.is_string())
                    throw core::FormatError(where + ": name is not a string");
                object.name = value.get<std::string>();
            } else if (key == "active") {
                if (!value.is_boolean())
                    throw core::FormatError(where + ": active is not true or false");
                object.active = value.get<bool>();
            } else if (key == "components") {
                if (!value.is_array())
                    throw core::FormatError(where + ": components is not a list");
                for (std::size_t i = 0; i < value.size(); ++i)
                    object.components.push_back(
                        Component(value[i], where + ".components[" + std::to_string(i) + "]"));
            } else if (key == "children") {
                if (!value.is_array())
                    throw core::FormatError(where + ": children is not a list");
                for (std::size_t i = 0; i < value.size(); ++i)
                    object.children.push_back(Object(
                        value[i], where + ".children[" + std::to_string(i) + "]", depth + 1));
            } else {
                // Unknown keys are errors, so a misspelt "childern" is reported instead of
                // silently losing a subtree.
                throw core::FormatError(where + ": unknown key '" + key + "'");
            }
        }
        return object;
    }

  private:
    // Checks the form of a component only. Whether the type exists, or has such fields, is not
    // looked up here.
    ComponentDescription Component(const Json& json, const std::string& where) {
        if (!json.is_object())
            throw core::FormatError(where + " is not a JSON object");
        ComponentDescription component;
        auto type = json.find("type");
        if (type == json.end() || !type->is_string() || type->get<std::string>().empty())
            throw core::FormatError(where + " names no type");
        component.type = type->get<std::string>();
        for (const auto& [key, value] : json.items())
            if (key != "type" && key != "fields")
                throw core::FormatError(where + ": unknown key '" + key + "'");
        auto fields = json.find("fields");
        // Missing fields mean an empty list, but "fields": null is present and fails the object
        // test below.
        if (fields == json.end())
            return component;
        if (!fields->is_object())
            throw core::FormatError(where + ": fields is not an object");
        // The order of the number tests matters. The JSON library's is_number_integer is also true
        // for unsigned values, and it parses a non-negative integer as unsigned: -5 takes the
        // signed branch, 5 the unsigned one, and 2.0 becomes a double.
        for (const auto& [key, value] : fields->items()) {
            FieldValue field;
            if (value.is_null())
                field = std::monostate{};
            else if (value.is_boolean())
                field = value.get<bool>();
            else if (value.is_number_integer() && !value.is_number_unsigned())
                field = value.get<std::int64_t>();
            else if (value.is_number_unsigned()) {
                auto u = value.get<std::uint64_t>();
                // Fields hold signed 64-bit integers, so 9223372036854775807 fits and
                // 9223372036854775808 is refused instead of wrapping to a negative number.
                if (u > static_cast<std::uint64_t>(INT64_MAX))
                    throw core::FormatError(where + ": field '" + key + "' is out of range");
                field = static_cast<std::int64_t>(u);
            } else if (value.is_number_float())
                field = value.get<double>();
            else if (value.is_string())
                field = value.get<std::string>();
            else
                throw core::FormatError(where + ": field '" + key +
                                        "' is not a null, boolean, number or string");
            component.fields.emplace_back(key, std::move(field));
        }
        return component;
    }

    std::size_t count_ = 0;
};

Json ParseJson(std::string_view text, std::string_view what) {
    if (text.size() > ObjectDescription::kMaxFileBytes)
        throw core::FormatError(std::string(what) + " is larger than 16 MiB");
    if (JsonNestsDeeperThan(text, ObjectDescription::kMaxJsonDepth))
        throw core::FormatError(std::string(what) + " nests deeper than 64 object levels");
    // The false argument turns parser exceptions off: bad syntax gives a discarded value, which
    // becomes the same FormatError type as the other faults.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        throw core::FormatError(std::string(what) + " is not valid JSON");
    return json;
}

}  // namespace

ObjectDescription ObjectDescription::ParsePrefab(std::string_view text) {
    return Reader().Object(ParseJson(text, "the prefab"), "the prefab", 0);
}

std::vector<ObjectDescription> ObjectDescription::ParseScene(std::string_view text) {
    Json json = ParseJson(text, "the scene");
    if (!json.is_object())
        throw core::FormatError("the scene is not a JSON object");
    // The object test above must come first, because items() would also iterate an array, with its
    // indexes as keys.
    for (const auto& [key, value] : json.items())
        if (key != "objects")
            throw core::FormatError("the scene has the unknown key '" + key + "'");
    auto objects = json.find("objects");
    // The list must be present, but it may be empty, which gives a scene without roots.
    if (objects == json.end() || !objects->is_array())
        throw core::FormatError("the scene has no object list");
    Reader reader;
    std::vector<ObjectDescription> roots;
    for (std::size_t i = 0; i < objects->size(); ++i)
        roots.push_back(reader.Object((*objects)[i], "objects[" + std::to_string(i) + "]", 0));
    return roots;
}

}  // namespace engine
