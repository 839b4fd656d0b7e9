/*
 * Entries sit in a vector, which gives the order, while a hash index maps each name to its
 * position there. Set, Remove and Clear change both together, so an indexed position always leads
 * to the entry of that name.
 */
#include "AOTBootstrap/bundles/LoadedBundleTable.h"

#include <utility>

namespace aot {

std::size_t LoadedBundleTable::IndexOf(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? kNone : it->second;
}

const LoadedBundleTable::Entry* LoadedBundleTable::Find(std::string_view name) const {
    std::size_t i = IndexOf(name);
    return i == kNone ? nullptr : &entries_[i];
}

engine::Ref<engine::ResourceBundle> LoadedBundleTable::FindLive(std::string_view name) const {
    const Entry* entry = Find(name);
    return entry && entry->live() ? entry->bundle : engine::Ref<engine::ResourceBundle>();
}

void LoadedBundleTable::Set(std::string_view name, engine::Ref<engine::ResourceBundle> bundle) {
    if (std::size_t i = IndexOf(name); i != kNone) {
        entries_[i].bundle = std::move(bundle);
        return;
    }
    // The size before the push is the position the new entry will take.
    index_.emplace(std::string(name), entries_.size());
    entries_.push_back({std::string(name), std::move(bundle)});
}

bool LoadedBundleTable::Remove(std::string_view name) {
    std::size_t i = IndexOf(name);
    if (i == kNone)
        return false;
    // Done while the entry still exists, since `name` may view that entry's own string.
    index_.erase(index_.find(name));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // Later entries moved down one place: removing position 1 of 0, 1, 2 turns the indexed 2 into
    // 1.
    for (auto& [key, at] : index_)
        if (at > i)
            --at;
    return true;
}

void LoadedBundleTable::Clear() {
    index_.clear();
    entries_.clear();
}

std::size_t LoadedBundleTable::LiveCount() const {
    std::size_t n = 0;
    // Asked of each handle now, as a bundle can die without the table being told.
    for (const Entry& e : entries_)
        n += e.live() ? 1 : 0;
    return n;
}

std::vector<std::string> LoadedBundleTable::Names() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const Entry& e : entries_)
        names.push_back(e.name);
    return names;
}

}  // namespace aot
