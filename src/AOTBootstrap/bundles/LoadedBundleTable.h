// LoadedBundleTable: the bundles the registry opened, bundle name -> bundle handle.
//
// Names compare exactly. Iteration is in insertion order; setting an existing name replaces
// its handle and keeps its place. An entry is live while its handle still reports the bundle
// as existing; an entry whose bundle was unloaded by other means stays in the table, dead,
// until it is removed. Holding a handle never keeps a bundle open. Main thread only.
//
//   table.Set("resprefab_ui", bundle);
//   if (auto live = table.FindLive("resprefab_ui")) live->LoadAsset<engine::GameObject>("Panel");
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/Object.h"
#include "engine/ResourceBundle.h"

namespace aot {

class LoadedBundleTable {
  public:
    struct Entry {
        std::string name;
        engine::Ref<engine::ResourceBundle> bundle;
        bool live() const { return bundle.alive(); }
    };

    bool Contains(std::string_view name) const { return IndexOf(name) != kNone; }
    // The entry, live or dead; nullptr when the name has none. Valid until the next change.
    const Entry* Find(std::string_view name) const;
    // The bundle of a live entry; an empty handle for a dead or missing one.
    engine::Ref<engine::ResourceBundle> FindLive(std::string_view name) const;

    void Set(std::string_view name, engine::Ref<engine::ResourceBundle> bundle);
    // True when there was an entry.
    bool Remove(std::string_view name);
    void Clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::size_t LiveCount() const;
    // A copy, in iteration order.
    std::vector<std::string> Names() const;
    // A copy of the entries, for walks that change the table as they go.
    std::vector<Entry> Snapshot() const { return entries_; }

    // Implementation.
  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::size_t IndexOf(std::string_view name) const;

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace aot
