// core::detail::Symboliser: call sites to frames through libdw, cached per address (private to
// core).
//
// Owns the libdw sessions: one for the objects loaded from files, which only grows as the
// objects that frames lie in are first met (and starts over when one is unloaded), and one for
// each module registered with
// core::DebugInfo whose frames were symbolised, ended with its registration, so that a module
// load throws away nothing already read. Each address is symbolised once per epoch: the method
// from the symbol table, file and line from DWARF (the line read from the unit's line program
// by LineTable, through libdw's table only where LineTable cannot), with one frame for each
// function inlined there; an address in no object the loader reports from a file, nor in a
// registered module, falls back to the loader's own symbols.
//
// The cache between two invalidations is an epoch. Entries are never changed once made, and a
// trace keeps the epoch it was made from, so its frames stay where they are after the
// symboliser has moved on to a new epoch (an unloaded library, a changed registration).
//
// The one instance is thread-safe: every member is guarded by one lock except the cache, which
// has its own reader-writer lock so that hits never wait for a symbol search. Not from a
// signal handler.
//
//   auto& symboliser = Symboliser::Instance();
//   symboliser.Revalidate();                               // before unwinding
//   auto frames = symboliser.FramesOf(addresses, skip);    // null: no frames left
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/DebugFileSearch.h"
#include "core/DebugInfo.h"
#include "core/LineTable.h"
#include "core/ScopeIndex.h"
#include "core/StackTrace.h"

namespace core::detail {

// Where a cached symbolisation came from, which says what can make it stale.
enum class Source { Files, Registered, Loader };

struct Resolved {
    Source source;
    std::vector<StackFrame> frames;  // more than one where functions were inlined
};

struct Epoch {
    std::unordered_map<std::uintptr_t, std::shared_ptr<const Resolved>> cache;
    // Never reused, unlike the epoch's address: it tells a thread's recent stacks which epoch
    // they were made in.
    std::uint64_t serial = NextSerial();

    static std::uint64_t NextSerial() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
};

// A loaded object with a file behind it, and where its segments lie.
struct FileObject {
    std::string path;
    std::uintptr_t bias;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
    bool Holds(std::uintptr_t address) const;
};

// A trace's frames: pointers into the epoch it keeps alive.
struct Frames {
    std::shared_ptr<const Epoch> epoch;
    std::vector<const StackFrame*> refs;
};

class Symboliser {
  public:
    static Symboliser& Instance();

    // The serial of the current epoch; acquire, so an entry made in it is seen whole.
    std::uint64_t Serial() const { return serial_.load(std::memory_order_acquire); }

    // The frames of `addresses` (call sites, innermost first), less the first `skip` the
    // caller sees (a function inlined into its caller counts as one of them); null when there
    // are none. At most kMaxFrames addresses.
    std::shared_ptr<const Frames> FramesOf(std::span<const std::uintptr_t> addresses,
                                           std::size_t skip);

    // Drops what an unloaded library or a changed registration may have made stale.
    void Revalidate();

    // Reads ahead what symbolising would read first: the symbol table of every loaded object,
    // the debug information of every registered module (each unit's scope index), and the
    // frames at `sites` (call sites of a stack, symbolised into the cache). Takes the lock for
    // one object's report or one unit at a time and none while a capture symbolises, so a
    // capture waits for one of those at most. Tells no refusal of debug bytes. False when it
    // stopped early: `stop` was set, or a session ended meanwhile (an unload), and what it planned
    // to read is gone.
    bool WarmUp(const std::atomic<bool>& stop, std::span<const std::uintptr_t> sites);

    // Implementation.
  private:
    Symboliser() = default;

    std::shared_ptr<Epoch> Current();
    // The cached entry of each address, null where there is none yet; one lock for them all.
    void Find(const Epoch& epoch, std::span<const std::uintptr_t> addresses, const Resolved** out);
    // Symbolises `address` into `epoch`. An epoch retired meanwhile still takes the entry: the
    // trace being made holds it.
    const Resolved* Resolve(Epoch& epoch, std::uintptr_t address);

    Resolved Symbolise(std::uintptr_t address);
    // The loaded objects with a file behind them, as the loader lists them now.
    static std::vector<FileObject> FileObjects();
    // Adds `object` to files_ unless it is there already.
    void ReportFile(const FileObject& object);
    // The registered module that holds `address`, in a session of its own, made on the first
    // symbolisation inside it: a module whose frames are never shown costs no copy of its
    // image and no debug information read.
    Dwfl_Module* RegisteredModuleAt(std::uintptr_t address);

    struct RegisteredSession {
        std::unique_ptr<DebugInfo::Module> module;  // the session's userdata; outlives it
        DebugFileSearch::Session dwfl;
    };
    static bool SameRegistration(const DebugInfo::Module& a, const DebugInfo::Module& b);
    static RegisteredSession OpenRegistered(DebugInfo::Module module);
    // Ends the sessions of modules no longer registered (all of them after an unload): what a
    // forgotten module's symbols held goes with its registration.
    void PruneRegistered(bool all);

    std::vector<StackFrame> FromModule(Dwfl_Module* mod, std::uintptr_t address);
    // The scope index of the unit `cu` of `mod`, made on its first use.
    const ScopeIndex& ScopesOf(Dwfl_Module* mod, Dwarf_Die* cu);
    // The line program of the unit `cu` of `mod`, its header read on its first use; null when
    // it is not one LineTable reads.
    const LineTable* LinesOf(Dwfl_Module* mod, Dwarf_Die* cu);
    // Ends a session and drops the scope indexes and line programs of its modules, whose
    // DIEs and sections go with it.
    void EndSession(DebugFileSearch::Session& session);
    static int ForgetScopes(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, void* data);
    // The units of `mod` to warm, after its symbol table and debug file were read.
    static std::vector<Dwarf_Die*> UnitsOf(Dwfl_Module* mod);
    // Waits while any capture is symbolising.
    void GiveWay(const std::atomic<bool>& stop) const;
    static std::vector<StackFrame> FromLoader(std::uintptr_t address);

    std::mutex mutex_;
    DebugFileSearch::Session files_;
    std::set<std::pair<std::uintptr_t, std::string>> fileObjects_;  // reported to files_
    std::map<std::uintptr_t, RegisteredSession> registered_;        // by load bias
    // By libdw module (its address) and unit offset; a session's go when it ends.
    std::map<std::pair<std::uintptr_t, Dwarf_Off>, std::unique_ptr<ScopeIndex>> scopes_;
    std::map<std::pair<std::uintptr_t, Dwarf_Off>, std::optional<LineTable>> lines_;
    std::uint64_t sessionsEnded_ = 0;  // a warm-up's modules are gone once this moves
    std::atomic<int> symbolising_{0};  // captures inside FramesOf
    std::atomic<unsigned long long> seenSubs_{0};
    std::atomic<std::uint64_t> seenGeneration_{0};

    std::shared_mutex cacheMutex_;
    std::shared_ptr<Epoch> epoch_ = std::make_shared<Epoch>();
    std::atomic<std::uint64_t> serial_{epoch_->serial};
};

}  // namespace core::detail
