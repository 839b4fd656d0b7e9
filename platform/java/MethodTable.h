// java::detail::MethodTable: one class's resolved methods by call form, found without a lock.
//
// A call form is static, instance or constructor, the member's name and the kind of every
// argument (with the class of each object argument, whose fit depends on it). Entries are
// added under the owning ClassInfo's lock and never removed, so a MethodInfo found here stays
// valid for the life of the table. Find may run on any thread while another thread adds.
//
//   if (const MethodInfo* m = table.Find(env, 's', "echo", args)) return *m;   // no lock
//   std::lock_guard lock(mutex);
//   if (const MethodInfo* m = table.FindLocked(env, 's', "echo", args)) return *m;
//   return table.Add(env, 's', "echo", args, Resolve(...));
#pragma once

#include <jni.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "java/Arg.h"
#include "java/Members.h"

namespace java::detail {

class MethodTable {
  public:
    MethodTable() = default;
    MethodTable(const MethodTable&) = delete;
    MethodTable& operator=(const MethodTable&) = delete;

    // form: 's' static, 'i' instance, 'c' constructor.
    // Lock-free; nullptr when the form was not added, or sits in the overflow (FindLocked).
    // Inline: it is most of what a cached call costs beyond JNI's own work.
    const MethodInfo* Find(JNIEnv* env, char form, std::string_view name, Args args) const {
        const std::uint64_t hash = Hash(form, name, args);
        const std::size_t start = hash % kSlots;
        for (std::size_t i = 0; i < kSlots; ++i) {
            const Entry* entry = slots_[(start + i) % kSlots].load(std::memory_order_acquire);
            if (entry == nullptr)
                return nullptr;
            if (entry->hash == hash && Matches(*entry, env, form, name, args))
                return &entry->info;
        }
        return nullptr;
    }
    // Under the owner's lock: every entry.
    const MethodInfo* FindLocked(JNIEnv* env, char form, std::string_view name, Args args) const;
    // Under the owner's lock; the form must not be in the table yet.
    const MethodInfo& Add(JNIEnv* env, char form, std::string_view name, Args args,
                          MethodInfo info);

    // Implementation.
  private:
    struct Entry {
        std::uint64_t hash;
        char form;
        std::string name;
        // One letter per argument kind; an object argument's letter is followed by the
        // address of its ClassInfo.
        std::string kinds;
        bool plain;  // no object argument
        MethodInfo info;
    };
    // Enough for every call form a class normally sees; more are found under the lock.
    static constexpr std::size_t kSlots = 64;

    static std::uint64_t Mix(std::uint64_t h, std::uint64_t v) noexcept {
        return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
    // Cheap on purpose: the name's length and first bytes and the argument kinds spread one
    // class's forms well enough, and Matches settles the rest.
    static std::uint64_t Hash(char form, std::string_view name, Args args) noexcept {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < name.size() && i < 8; ++i)
            head |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
        std::uint64_t h = Mix(static_cast<unsigned char>(form), name.size());
        h = Mix(h, head);
        for (const Arg& arg : args)
            h = Mix(h, static_cast<unsigned char>(arg.kind()));
        return h;
    }
    static bool Matches(const Entry& entry, JNIEnv* env, char form, std::string_view name,
                        Args args) {
        if (entry.form != form || entry.name != name)
            return false;
        if (entry.plain) {
            // No object arguments: the kinds are one letter each.
            if (entry.kinds.size() != args.size())
                return false;
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (entry.kinds[i] != static_cast<char>(args[i].kind()))
                    return false;
            }
            return true;
        }
        return MatchesWithObjects(entry, env, args);
    }
    static bool MatchesWithObjects(const Entry& entry, JNIEnv* env, Args args);

    std::array<std::atomic<const Entry*>, kSlots> slots_{};
    std::vector<std::unique_ptr<Entry>> all_;
};

}  // namespace java::detail
