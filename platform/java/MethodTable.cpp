/*
 * Stores resolved methods by call form for two ways of lookup. Add builds an entry, hands it to
 * all_, which owns it, and publishes its address in slots_ if a slot is free. FindLocked scans
 * all_ instead, so it also finds entries that got no slot. Add must write kinds exactly as
 * MatchesWithObjects reads it.
 */
#include "java/MethodTable.h"

#include <cstring>

#include "java/ObjectState.h"

namespace java::detail {
namespace {

// The address of the ClassInfo stands for the class. Call it only for kind Object: a null handle
// has kind Null and no state to dereference.
std::uintptr_t ClassIdOf(JNIEnv* env, const Arg& arg) {
    return reinterpret_cast<std::uintptr_t>(&ObjectState::Of(arg.object())->Class(env));
}

}  // namespace

// Walks kinds in step with args. With 8-byte addresses, an object followed by an int takes 1 + 8 +
// 1 = 10 bytes.
bool MethodTable::MatchesWithObjects(const Entry& entry, JNIEnv* env, Args args) {
    std::size_t at = 0;
    for (const Arg& arg : args) {
        if (at >= entry.kinds.size() || entry.kinds[at++] != static_cast<char>(arg.kind()))
            return false;
        if (arg.kind() == Arg::Kind::Object) {
            const std::uintptr_t id = ClassIdOf(env, arg);
            if (at + sizeof id > entry.kinds.size() ||
                std::memcmp(entry.kinds.data() + at, &id, sizeof id) != 0)
                return false;
            at += sizeof id;
        }
    }
    // Rejects a call whose arguments match only the beginning of the entry.
    return at == entry.kinds.size();
}

const MethodInfo* MethodTable::FindLocked(JNIEnv* env, char form, std::string_view name,
                                          Args args) const {
    // Object classes are not part of the hash, so forms that differ only in them collide here and
    // Matches tells them apart.
    const std::uint64_t hash = Hash(form, name, args);
    for (const auto& entry : all_) {
        if (entry->hash == hash && Matches(*entry, env, form, name, args))
            return &entry->info;
    }
    return nullptr;
}

const MethodInfo& MethodTable::Add(JNIEnv* env, char form, std::string_view name, Args args,
                                   MethodInfo info) {
    auto entry = std::make_unique<Entry>();
    entry->hash = Hash(form, name, args);
    entry->form = form;
    entry->name = std::string(name);
    entry->plain = true;
    for (const Arg& arg : args) {
        entry->kinds += static_cast<char>(arg.kind());
        if (arg.kind() == Arg::Kind::Object) {
            entry->plain = false;
            const std::uintptr_t id = ClassIdOf(env, arg);
            entry->kinds.append(reinterpret_cast<const char*>(&id), sizeof id);
        }
    }
    entry->info = std::move(info);
    const Entry* stored = entry.get();
    all_.push_back(std::move(entry));
    // Probes in the same order as Find: a start of 62 tries 62, 63, 0, 1 and so on. Find stops at
    // the first empty slot, so the entry must take that one.
    const std::size_t start = stored->hash % kSlots;
    for (std::size_t i = 0; i < kSlots; ++i) {
        auto& slot = slots_[(start + i) % kSlots];
        if (slot.load(std::memory_order_relaxed) == nullptr) {
            // Released whole: a reader that sees the pointer sees the entry's every field.
            slot.store(stored, std::memory_order_release);
            break;
        }
    }
    return stored->info;
}

}  // namespace java::detail
