/*
 * Keeps the process-wide table of modules registered with their own image and debug bytes, keyed
 * by load bias. The RegisterModule overloads funnel into the last one, which finds the loaded
 * object holding the given address and stores a Module under a fresh id; the Registration it
 * returns removes that id when reset or destroyed. Lookups hand out copies taken under the
 * registry's lock. Debug bytes may sit behind a Gate, whose check runs on first use and whose
 * verdict all copies of the module share.
 */
#include "core/DebugInfo.h"

#include <link.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "core/Error.h"
#include "core/Trace.h"

namespace core {
namespace {

// The id ties an entry to one Registration. Registering again at the same bias replaces the entry,
// and the older Registration's id then matches nothing.
struct Entry {
    std::uint64_t id;
    DebugInfo::Module module;
};

struct Registry {
    std::mutex mutex;
    std::map<std::uintptr_t, Entry> byBias;  // guarded by mutex
    std::uint64_t nextId = 1;                // guarded by mutex
    std::atomic<std::uint64_t> generation{0};
};

Registry& TheRegistry() {
    // Leaked on purpose: modules may unregister from static destructors of other libraries.
    static Registry* registry = new Registry;
    return *registry;
}

struct Lookup {
    std::uintptr_t address;
    bool found = false;
    std::uintptr_t bias = 0, low = 0, high = 0;
};

// Callback for dl_iterate_phdr; returning 1 stops the walk. With dlpi_addr 0x7000 and loads at 0x0
// (size 0x500) and 0x1000 (size 0x200), the range runs from 0x7000 up to but excluding 0x8200,
// gaps included.
int FindObject(dl_phdr_info* info, std::size_t, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        low = std::min<std::uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<std::uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    if (low >= high)
        return 0;
    // The bias itself is accepted too: it lies below low when the lowest segment's p_vaddr is not
    // zero.
    if ((lookup->address >= low && lookup->address < high) || lookup->address == info->dlpi_addr) {
        *lookup = {lookup->address, true, info->dlpi_addr, low, high};
        return 1;
    }
    return 0;
}

}  // namespace

struct DebugInfo::Gate {
    DebugBytesCheck check;
    std::mutex mutex;
    std::optional<std::string> refusal;  // written once, before state leaves 0
    std::atomic<int> state{0};           // 0 undecided, 1 usable, 2 refused
    std::atomic<bool> told{false};
};

// Once decided, state is read without the mutex. The check runs with the mutex held, so it must
// not ask the same module again; if it throws, state stays 0 and the next call retries.
bool DebugInfo::Module::DebugBytesAllowed() const {
    if (!gate)
        return true;
    if (const int state = gate->state.load(std::memory_order_acquire); state != 0)
        return state == 1;
    std::lock_guard lock(gate->mutex);
    if (const int state = gate->state.load(std::memory_order_acquire); state != 0)
        return state == 1;
    gate->refusal = gate->check.refusal ? gate->check.refusal(*debug) : std::nullopt;
    // Release pairs with the acquire loads: a thread that sees 2 may read refusal without the
    // lock.
    gate->state.store(gate->refusal ? 2 : 1, std::memory_order_release);
    return !gate->refusal;
}

bool DebugInfo::Module::DebugBytesUsable() const {
    if (DebugBytesAllowed())
        return true;
    // The refusal is told once, by whichever symbolisation comes first, even when a warm-up
    // decided it earlier.
    if (!gate->told.exchange(true, std::memory_order_acq_rel) && gate->check.refused)
        gate->check.refused(*gate->refusal);
    return false;
}

// Reports a verdict already reached and does not run the check, so an undecided module gives
// false.
bool DebugInfo::Module::DebugBytesRefused() const {
    return gate && gate->state.load(std::memory_order_acquire) == 2;
}

DebugInfo::Registration DebugInfo::RegisterModule(std::string name, const void* address,
                                                  std::vector<std::uint8_t> imageBytes,
                                                  std::vector<std::uint8_t> debugBytes) {
    return RegisterModule(std::move(name), address, std::move(imageBytes),
                          std::make_shared<const std::vector<std::uint8_t>>(std::move(debugBytes)),
                          {});
}

DebugInfo::Registration DebugInfo::RegisterModule(std::string name, const void* address,
                                                  std::vector<std::uint8_t> imageBytes,
                                                  Bytes debugBytes, DebugBytesCheck check) {
    struct Held {
        std::vector<std::uint8_t> bytes;
        std::span<const std::uint8_t> view;
    };
    // The SharedView points at the view but shares ownership of Held, so the bytes live as long as
    // it does.
    auto held = std::make_shared<Held>();
    held->bytes = std::move(imageBytes);
    held->view = held->bytes;
    return RegisterModule(std::move(name), address, SharedView(held, &held->view),
                          std::move(debugBytes), std::move(check));
}

DebugInfo::Registration DebugInfo::RegisterModule(std::string name, const void* address,
                                                  SharedView imageBytes, Bytes debugBytes,
                                                  DebugBytesCheck check) {
    TraceSpan span("symbols");
    if (!imageBytes || imageBytes->empty())
        throw Error("debug info for module '" + name + "': no image bytes");
    Lookup lookup{reinterpret_cast<std::uintptr_t>(address)};
    // Null must stay out of the search: a position-dependent executable has bias 0, which
    // FindObject would match.
    if (address != nullptr)
        dl_iterate_phdr(FindObject, &lookup);
    if (!lookup.found)
        throw Error("debug info for module '" + name + "': the address is in no loaded object");

    Module module{
        std::move(name),
        lookup.bias,
        lookup.low,
        lookup.high,
        std::move(imageBytes),
        debugBytes ? std::move(debugBytes) : std::make_shared<const std::vector<std::uint8_t>>(),
        nullptr};
    // Without a check or without debug bytes there is no gate, and DebugBytesAllowed answers true.
    if (check.refusal && !module.debug->empty()) {
        module.gate = std::make_shared<Gate>();
        module.gate->check = std::move(check);
    }
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::uint64_t id = registry.nextId++;
    registry.byBias.insert_or_assign(lookup.bias, Entry{id, std::move(module)});
    registry.generation.fetch_add(1, std::memory_order_release);
    return Registration(id);
}

// Matches the exact bias, not an address inside the module. The copy shares ownership of the
// bytes, so it stays usable after the module is unregistered.
std::optional<DebugInfo::Module> DebugInfo::FindByLoadBias(std::uintptr_t loadBias) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.byBias.find(loadBias);
    if (it == registry.byBias.end())
        return std::nullopt;
    return it->second.module;
}

std::vector<DebugInfo::Module> DebugInfo::All() {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<Module> modules;
    modules.reserve(registry.byBias.size());
    for (const auto& [bias, entry] : registry.byBias)
        modules.push_back(entry.module);
    return modules;
}

// Goes up by one for each registration or removal, so a caller can compare readings to notice a
// change.
std::uint64_t DebugInfo::Generation() {
    return TheRegistry().generation.load(std::memory_order_acquire);
}

DebugInfo::Registration::Registration(Registration&& other) noexcept : id_(other.id_) {
    other.id_ = 0;
}

DebugInfo::Registration& DebugInfo::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far before taking the other's id; without the self-check,
        // self-assignment would unregister the module.
        Reset();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

DebugInfo::Registration::~Registration() {
    Reset();
}

void DebugInfo::Registration::Reset() {
    if (id_ == 0)
        return;
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Searched by id because the key is the bias: if id 2 has replaced id 1 at one bias, resetting
    // id 1 removes nothing and leaves generation alone.
    for (auto it = registry.byBias.begin(); it != registry.byBias.end(); ++it) {
        if (it->second.id == id_) {
            registry.byBias.erase(it);
            registry.generation.fetch_add(1, std::memory_order_release);
            break;
        }
    }
    id_ = 0;
}

}  // namespace core
