#include "core/Symboliser.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "core/DemangledName.h"
#include "core/Unwinder.h"

namespace core::detail {
namespace {

std::string Demangle(const char* symbol) {
    // A dynamic symbol may carry its version: "__libc_start_main@@GLIBC_2.34".
    std::string mangled(symbol);
    if (auto at = mangled.find('@'); at != std::string::npos)
        mangled.resize(at);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : mangled;
}

std::string BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct Counters {
    unsigned long long adds = 0, subs = 0;
};

int ReadCounters(dl_phdr_info* info, std::size_t size, void* data) {
    auto* counters = static_cast<Counters*>(data);
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
        counters->adds = info->dlpi_adds;
        counters->subs = info->dlpi_subs;
    }
    return 1;  // the counters are the same in every entry
}

Counters LoaderCounters() {
    Counters counters;
    dl_iterate_phdr(ReadCounters, &counters);
    return counters;
}

std::string ExecutablePath() {
    std::array<char, PATH_MAX> buffer{};
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

struct Collected {
    std::vector<FileObject>* objects;
    bool first = true;
};

int CollectObject(dl_phdr_info* info, std::size_t, void* data) {
    auto* collected = static_cast<Collected*>(data);
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (collected->first && path.empty())
        path = ExecutablePath();
    collected->first = false;
    // No file behind these: the vDSO, and objects loaded through a descriptor that may since
    // name something else. Registered modules are found in the other session, and the rest
    // fall back to the loader's own symbols.
    if (path.empty() || path[0] != '/' || path.starts_with("/proc/"))
        return 0;
    FileObject object{std::move(path), info->dlpi_addr, {}};
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD)
            object.segments.emplace_back(info->dlpi_addr + header.p_vaddr,
                                         info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    collected->objects->push_back(std::move(object));
    return 0;
}

// The name of the function a DIE describes, demangled when it has a linkage name.
std::string FunctionName(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    for (int at : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(die, at, &attr) != nullptr) {
            if (const char* linkage = dwarf_formstring(&attr))
                return Demangle(linkage);
        }
    }
    const char* name = dwarf_diename(die);
    return name ? name : "";
}

void ApplyName(StackFrame& frame, std::string_view demangled) {
    auto parsed = DemangledName::Parse(demangled);
    frame.declaringType = std::move(parsed.declaringType);
    frame.method = std::move(parsed.method);
    frame.parameterTypes = std::move(parsed.parameterTypes);
}

}  // namespace

Symboliser& Symboliser::Instance() {
    // Leaked on purpose: errors thrown from static destructors still capture their stack.
    static Symboliser* instance = new Symboliser;
    return *instance;
}

std::shared_ptr<const Frames> Symboliser::FramesOf(std::span<const std::uintptr_t> addresses,
                                                   std::size_t skip) {
    // A warm-up gives way while a capture symbolises: between units it waits for this to fall.
    struct Symbolising {
        std::atomic<int>& count;
        explicit Symbolising(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        ~Symbolising() { count.fetch_sub(1); }
    } symbolising(symbolising_);
    std::shared_ptr<Epoch> epoch = Current();
    std::array<const Resolved*, kMaxFrames> resolved;
    Find(*epoch, addresses, resolved.data());
    std::size_t total = 0;
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        if (resolved[k] == nullptr)
            resolved[k] = Resolve(*epoch, addresses[k]);
        total += resolved[k]->frames.size();
    }
    if (total <= skip)
        return nullptr;
    auto frames = std::make_shared<Frames>();
    // The frames skipped are the ones the caller sees, so a function inlined into its caller
    // counts as one of them.
    frames->refs.reserve(total - skip);
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        for (const StackFrame& frame : resolved[k]->frames) {
            if (skip > 0) {
                --skip;
                continue;
            }
            frames->refs.push_back(&frame);
        }
    }
    frames->epoch = std::move(epoch);
    return frames;
}

std::shared_ptr<Epoch> Symboliser::Current() {
    std::shared_lock lock(cacheMutex_);
    return epoch_;
}

void Symboliser::Find(const Epoch& epoch, std::span<const std::uintptr_t> addresses,
                      const Resolved** out) {
    std::shared_lock lock(cacheMutex_);
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        auto it = epoch.cache.find(addresses[k]);
        out[k] = it == epoch.cache.end() ? nullptr : it->second.get();
    }
}

const Resolved* Symboliser::Resolve(Epoch& epoch, std::uintptr_t address) {
    // A module's symbol bytes are judged on its first symbolisation, before any lock of
    // ours is held: a refusal is logged, and a log listener may capture a stack.
    for (const auto& module : DebugInfo::All())
        if (address >= module.low && address < module.high)
            module.DebugBytesUsable();
    std::lock_guard lock(mutex_);
    {
        std::shared_lock cacheLock(cacheMutex_);
        if (auto it = epoch.cache.find(address); it != epoch.cache.end())
            return it->second.get();  // another thread got there first
    }
    auto resolved = std::make_shared<const Resolved>(Symbolise(address));
    std::unique_lock cacheLock(cacheMutex_);
    return epoch.cache.emplace(address, std::move(resolved)).first->second.get();
}

void Symboliser::Revalidate() {
    const auto counters = LoaderCounters();
    const auto generation = DebugInfo::Generation();
    if (counters.subs == seenSubs_.load(std::memory_order_relaxed) &&
        generation == seenGeneration_.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(mutex_);
    std::unique_lock cacheLock(cacheMutex_);
    auto next = std::make_shared<Epoch>();
    if (counters.subs != seenSubs_.load(std::memory_order_relaxed)) {
        // Something was unloaded, and something else may now live at its addresses.
        EndSession(files_);
        fileObjects_.clear();
        Unwinder::ForgetCachedSteps();
    } else {
        const auto modules = DebugInfo::All();
        for (const auto& [address, entry] : epoch_->cache) {
            bool stale = entry->source != Source::Files;
            for (const auto& module : modules)
                stale = stale || (address >= module.low && address < module.high);
            if (!stale)
                next->cache.emplace(address, entry);
        }
    }
    epoch_ = std::move(next);
    serial_.store(epoch_->serial, std::memory_order_release);
    PruneRegistered(counters.subs != seenSubs_.load(std::memory_order_relaxed));
    seenSubs_.store(counters.subs, std::memory_order_relaxed);
    seenGeneration_.store(generation, std::memory_order_relaxed);
}

const ScopeIndex& Symboliser::ScopesOf(Dwfl_Module* mod, Dwarf_Die* cu) {
    auto& index = scopes_[{reinterpret_cast<std::uintptr_t>(mod), dwarf_dieoffset(cu)}];
    if (!index)
        index = std::make_unique<ScopeIndex>(cu);
    return *index;
}

const LineTable* Symboliser::LinesOf(Dwfl_Module* mod, Dwarf_Die* cu) {
    const auto [it, made] =
        lines_.try_emplace({reinterpret_cast<std::uintptr_t>(mod), dwarf_dieoffset(cu)});
    if (made)
        it->second = LineTable::Of(cu);
    return it->second ? &*it->second : nullptr;
}

int Symboliser::ForgetScopes(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, void* data) {
    auto& self = *static_cast<Symboliser*>(data);
    const auto key = reinterpret_cast<std::uintptr_t>(mod);
    self.scopes_.erase(self.scopes_.lower_bound({key, 0}), self.scopes_.lower_bound({key + 1, 0}));
    self.lines_.erase(self.lines_.lower_bound({key, 0}), self.lines_.lower_bound({key + 1, 0}));
    return DWARF_CB_OK;
}

void Symboliser::EndSession(DebugFileSearch::Session& session) {
    if (session) {
        dwfl_getmodules(session.get(), ForgetScopes, this, 0);
        ++sessionsEnded_;
    }
    session.reset();
}

std::vector<Dwarf_Die*> Symboliser::UnitsOf(Dwfl_Module* mod) {
    std::vector<Dwarf_Die*> units;
    // The symbol table first: it is what finds the debug file.
    if (dwfl_module_getsymtab(mod) < 0 || DebugFileSearch::NamesOnly(mod))
        return units;
    Dwarf_Addr bias = 0;
    for (Dwarf_Die* cu = nullptr; (cu = dwfl_module_nextcu(mod, cu, &bias)) != nullptr;)
        units.push_back(cu);
    return units;
}

void Symboliser::GiveWay(const std::atomic<bool>& stop) const {
    while (symbolising_.load() > 0 && !stop.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool Symboliser::WarmUp(const std::atomic<bool>& stop, std::span<const std::uintptr_t> sites) {
    Revalidate();
    // Outside the lock, as a symbolisation decides it; only the telling of a refusal waits
    // for the first symbolisation inside the module.
    const auto modules = DebugInfo::All();
    for (const auto& module : modules)
        module.DebugBytesAllowed();
    // Registered modules whole: they are the game's code, where records with stacks come from,
    // and small. Of every other object its symbol table only: reading all their debug
    // information would hold megabytes for code no stack may ever show.
    std::vector<std::pair<Dwfl_Module*, bool>> plan;
    std::uint64_t ended = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& module : modules)
            if (Dwfl_Module* mod = RegisteredModuleAt(module.low))
                plan.emplace_back(mod, true);
        ended = sessionsEnded_;
    }
    // One object at a time, each opening its file: a capture meanwhile waits for one at most.
    for (const FileObject& object : FileObjects()) {
        GiveWay(stop);
        std::lock_guard lock(mutex_);
        if (stop.load(std::memory_order_relaxed) || sessionsEnded_ != ended)
            return false;
        ReportFile(object);
    }
    {
        std::lock_guard lock(mutex_);
        if (sessionsEnded_ != ended)
            return false;
        if (files_) {
            dwfl_getmodules(
                files_.get(),
                [](Dwfl_Module* mod, void**, const char*, Dwarf_Addr, void* data) -> int {
                    static_cast<decltype(plan)*>(data)->emplace_back(mod, false);
                    return DWARF_CB_OK;
                },
                &plan, 0);
        }
        ended = sessionsEnded_;
    }
    for (const auto& [mod, whole] : plan) {
        std::vector<Dwarf_Die*> units;
        {
            GiveWay(stop);
            std::lock_guard lock(mutex_);
            if (stop.load(std::memory_order_relaxed) || sessionsEnded_ != ended)
                return false;
            units = UnitsOf(mod);
        }
        if (!whole)
            continue;
        for (Dwarf_Die* cu : units) {
            GiveWay(stop);
            std::lock_guard lock(mutex_);
            if (stop.load(std::memory_order_relaxed) || sessionsEnded_ != ended)
                return false;
            ScopesOf(mod, cu).Complete();
        }
    }
    // The stack that asked: later captures from the same code share its outer frames, and
    // symbolising them reads the units they lie in.
    for (const std::uintptr_t site : sites) {
        // A refusal is told by a capture, never here.
        const bool refused = std::any_of(modules.begin(), modules.end(), [&](const auto& m) {
            return site >= m.low && site < m.high && !m.DebugBytesAllowed();
        });
        if (refused)
            continue;
        GiveWay(stop);
        if (stop.load(std::memory_order_relaxed))
            return false;
        Resolve(*Current(), site);
        // The rest of its unit too: the code that asked calls into the same units again, and
        // a capture would otherwise index each function body it meets there.
        GiveWay(stop);
        std::lock_guard lock(mutex_);
        if (stop.load(std::memory_order_relaxed) || sessionsEnded_ != ended)
            return false;
        Dwfl_Module* mod = RegisteredModuleAt(site);
        if (mod == nullptr && files_)
            mod = dwfl_addrmodule(files_.get(), site);
        Dwarf_Addr bias = 0;
        if (Dwarf_Die* cu = mod && !DebugFileSearch::NamesOnly(mod)
                                ? dwfl_module_addrdie(mod, site, &bias)
                                : nullptr)
            ScopesOf(mod, cu).Complete();
    }
    return true;
}

Resolved Symboliser::Symbolise(std::uintptr_t address) {
    if (Dwfl_Module* mod = RegisteredModuleAt(address))
        return {Source::Registered, FromModule(mod, address)};
    // Only the object that holds the address: opening every loaded object's file would cost
    // the first capture a file for each, most of them never on a stack.
    if (!files_ || dwfl_addrmodule(files_.get(), address) == nullptr) {
        for (const FileObject& object : FileObjects())
            if (object.Holds(address))
                ReportFile(object);
    }
    if (files_) {
        if (Dwfl_Module* mod = dwfl_addrmodule(files_.get(), address))
            return {Source::Files, FromModule(mod, address)};
    }
    return {Source::Loader, FromLoader(address)};
}

std::vector<FileObject> Symboliser::FileObjects() {
    std::vector<FileObject> objects;
    Collected collected{&objects};
    dl_iterate_phdr(CollectObject, &collected);
    return objects;
}

bool FileObject::Holds(std::uintptr_t address) const {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const auto& s) { return s.first <= address && address < s.second; });
}

void Symboliser::ReportFile(const FileObject& object) {
    if (fileObjects_.count({object.bias, object.path}))
        return;
    if (!files_) {
        files_.reset(dwfl_begin(DebugFileSearch::Callbacks()));
        if (!files_)
            return;
        dwfl_report_begin(files_.get());
    } else {
        dwfl_report_begin_add(files_.get());
    }
    fileObjects_.emplace(object.bias, object.path);
    dwfl_report_elf(files_.get(), BaseName(object.path).c_str(), object.path.c_str(), -1,
                    object.bias, true);
    dwfl_report_end(files_.get(), nullptr, nullptr);
}

Dwfl_Module* Symboliser::RegisteredModuleAt(std::uintptr_t address) {
    std::optional<DebugInfo::Module> found;
    for (auto& module : DebugInfo::All()) {
        if (address >= module.low && address < module.high) {
            found = std::move(module);
            break;
        }
    }
    if (!found)
        return nullptr;
    auto it = registered_.find(found->loadBias);
    if (it == registered_.end() || !SameRegistration(*it->second.module, *found)) {
        const std::uintptr_t bias = found->loadBias;
        if (it != registered_.end())
            EndSession(it->second.dwfl);
        it = registered_.insert_or_assign(bias, OpenRegistered(std::move(*found))).first;
    }
    return it->second.dwfl ? dwfl_addrmodule(it->second.dwfl.get(), address) : nullptr;
}

bool Symboliser::SameRegistration(const DebugInfo::Module& a, const DebugInfo::Module& b) {
    return a.loadBias == b.loadBias && a.image == b.image && a.debug == b.debug;
}

Symboliser::RegisteredSession Symboliser::OpenRegistered(DebugInfo::Module module) {
    RegisteredSession session;
    session.module = std::make_unique<DebugInfo::Module>(std::move(module));
    session.dwfl.reset(dwfl_begin(DebugFileSearch::Callbacks()));
    if (!session.dwfl)
        return session;
    const int fd = DebugFileSearch::MemoryFile(*session.module->image);
    if (fd < 0) {
        session.dwfl.reset();
        return session;
    }
    dwfl_report_begin(session.dwfl.get());
    const auto& name = session.module->name;
    Dwfl_Module* mod = dwfl_report_elf(session.dwfl.get(), name.c_str(), name.c_str(), fd,
                                       session.module->loadBias, true);
    if (mod == nullptr) {
        close(fd);
    } else {
        void** userdata = nullptr;
        dwfl_module_info(mod, &userdata, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (userdata)
            *userdata = session.module.get();
    }
    dwfl_report_end(session.dwfl.get(), nullptr, nullptr);
    return session;
}

void Symboliser::PruneRegistered(bool all) {
    if (all) {
        for (auto& [bias, session] : registered_)
            EndSession(session.dwfl);
        registered_.clear();
        return;
    }
    const auto modules = DebugInfo::All();
    for (auto it = registered_.begin(); it != registered_.end();) {
        const bool kept = std::any_of(modules.begin(), modules.end(), [&](const auto& m) {
            return SameRegistration(m, *it->second.module);
        });
        if (!kept)
            EndSession(it->second.dwfl);
        it = kept ? std::next(it) : registered_.erase(it);
    }
}

std::vector<StackFrame> Symboliser::FromModule(Dwfl_Module* mod, std::uintptr_t address) {
    StackFrame outer;
    outer.module =
        dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    GElf_Off offset = 0;
    GElf_Sym sym;
    if (const char* symbol =
            dwfl_module_addrinfo(mod, address, &offset, &sym, nullptr, nullptr, nullptr)) {
        ApplyName(outer, Demangle(symbol));
    } else if (Dl_info info{};
               dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) {
        // libdw found no symbol table it could read (a broken debug file): the loader
        // still knows the dynamic symbols.
        ApplyName(outer, Demangle(info.dli_sname));
    }
    // After the symbol lookup, which has found the debug file if the names are in it.
    const bool dwarfUsable = !DebugFileSearch::NamesOnly(mod);
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwarfUsable ? dwfl_module_addrdie(mod, address, &bias) : nullptr;
    // The unit's line program read for this one line; libdw's table of all its rows only
    // where the program is in a form the reader does not take.
    const LineTable* table = cu ? LinesOf(mod, cu) : nullptr;
    SourceLine found;
    const auto result = table ? table->Find(address - bias, found) : LineTable::Result::Unsupported;
    if (result == LineTable::Result::Found) {
        outer.file = std::move(found.file);
        outer.line = found.line;
    } else if (Dwfl_Line* line = result == LineTable::Result::Unsupported && dwarfUsable
                                     ? dwfl_module_getsrc(mod, address)
                                     : nullptr) {
        int lineNo = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
            outer.file = file;
            outer.line = lineNo;
        }
    }

    // Functions inlined at this address come first, each at the line it was reached, and
    // the function of the symbol takes the line where the outermost of them was called.
    std::vector<StackFrame> frames;
    std::vector<Dwarf_Off> chain;
    if (cu)
        chain = ScopesOf(mod, cu).ScopesAt(address - bias);
    Dwarf* dwarf = cu ? dwarf_cu_getdwarf(cu->cu) : nullptr;
    Dwarf_Files* files = nullptr;
    std::size_t fileCount = 0;
    // libdw's file list comes with its table of every row, which the reader spares.
    if (chain.size() > 1 && !table && dwarf_getsrcfiles(cu, &files, &fileCount) != 0)
        files = nullptr;
    std::string file = outer.file;
    int line = outer.line;
    for (const Dwarf_Off offset : chain) {
        Dwarf_Die die;
        if (dwarf_offdie(dwarf, offset, &die) == nullptr)
            break;
        Dwarf_Die* scope = &die;
        if (dwarf_tag(scope) != DW_TAG_inlined_subroutine)
            break;  // the subprogram the calls were inlined into
        StackFrame inlined;
        inlined.module = outer.module;
        ApplyName(inlined, FunctionName(scope));
        inlined.file = file;
        inlined.line = line;
        frames.push_back(std::move(inlined));
        Dwarf_Attribute attr;
        Dwarf_Word callFile = 0, callLine = 0;
        file.clear();
        line = 0;
        if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attr), &callFile) == 0) {
            if (table) {
                file = table->File(callFile).value_or(std::string());
            } else if (files && callFile < fileCount) {
                if (const char* name = dwarf_filesrc(files, callFile, nullptr, nullptr))
                    file = name;
            }
        }
        if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attr), &callLine) == 0)
            line = static_cast<int>(callLine);
    }
    if (!frames.empty()) {
        outer.file = file;
        outer.line = line;
    }
    frames.push_back(std::move(outer));
    return frames;
}

std::vector<StackFrame> Symboliser::FromLoader(std::uintptr_t address) {
    StackFrame frame;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0) {
        if (info.dli_fname)
            frame.module = BaseName(info.dli_fname);
        if (info.dli_sname)
            ApplyName(frame, Demangle(info.dli_sname));
    }
    return {std::move(frame)};
}

}  // namespace core::detail
