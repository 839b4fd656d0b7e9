// engine::ObjectDescription: a game object as a prefab or scene file describes it.
//
// Prefab file (".prefab"), one object tree:
//
//   {"name": "Panel", "active": true,
//    "components": [{"type": "Game.UI.Spinner", "fields": {"speed": 2.5, "label": "x"}}],
//    "children": [{"name": "Icon"}]}
//
// Scene file (".scene"): {"objects": [<object>, ...]}, the scene's root objects in order.
// Field values are null, booleans, integers, floating-point numbers or strings. Parsing checks
// the whole shape and the limits below and throws core::FormatError saying where the fault
// is; it never recurses deeper than kMaxDepth, and refuses a file larger than kMaxFileBytes or
// nested deeper than kMaxJsonDepth before the JSON parser sees it. Pure data; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "engine/TypeRegistry.h"

namespace engine {

struct ComponentDescription {
    std::string type;  // full type name, looked up in TypeRegistry
    std::vector<std::pair<std::string, FieldValue>> fields;  // in file order
};

struct ObjectDescription {
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxObjects = 100000;
    static constexpr std::size_t kMaxFileBytes = 16u << 20;
    // Room for kMaxDepth objects, each a level of children list and object, plus the
    // scene's object list and a component's list, object and fields.
    static constexpr int kMaxJsonDepth = 2 * kMaxDepth + 8;

    std::string name;
    bool active = true;
    std::vector<ComponentDescription> components;
    std::vector<ObjectDescription> children;

    static ObjectDescription ParsePrefab(std::string_view json);
    // The root objects of a scene.
    static std::vector<ObjectDescription> ParseScene(std::string_view json);
};

}  // namespace engine
