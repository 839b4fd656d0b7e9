#include "runtime/Runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/Error.h"
#include "core/File.h"
#include "core/Trace.h"
#include "engine/Component.h"
#include "engine/EngineLog.h"
#include "engine/TypeRegistry.h"
#include "runtime/ElfImage.h"
#include "runtime/MemoryFile.h"
#include "runtime/MetadataImage.h"
#include "runtime/NativeLibrary.h"
#include "runtime/PrecompiledExports.h"
#include "runtime/RuntimeError.h"
#include "runtime/Sha256.h"
#include "runtime/SignedImage.h"

namespace runtime {
namespace {

// "1.2" -> "1.2.0.0"; at most four numbers of at most 65535.
std::string NormalizeVersion(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The limit of five characters and the digit test come before stoul, so it sees at most
        // 99999 and can neither overflow nor meet a character it cannot read.
        if (part.empty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(std::string(part)) > 65535)
            throw BadImageError("module manifest: version '" + std::string(text) +
                                "' is not one to four numbers separated by dots");
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() > 4)
        throw BadImageError("module manifest: version '" + std::string(text) +
                            "' has more than four numbers");
    while (parts.size() < 4)
        parts.emplace_back("0");
    return parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
}

// FindType splits its argument at commas, so a module whose name held one could not be found by a
// qualified type name.
void CheckModuleName(const std::string& name) {
    if (name.empty() || name.find_first_of(",/\\") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw BadImageError("module manifest: '" + name + "' is not a module name");
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// "/x/lib/libaot_core.so" -> "aot_core"; "" for any other library.
std::string PrecompiledName(std::string_view path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is
    // taken whole.
    std::string_view file = path.substr(path.find_last_of('/') + 1);
    if (!file.starts_with("libaot_"))
        return "";
    std::size_t so = file.find(".so");
    if (so == std::string_view::npos)
        return "";
    // Drops "lib" and everything from ".so" on: in "libaot_core.so" the suffix starts at 11, so 8
    // characters from position 3 give "aot_core". A versioned "libaot_core.so.1" gives the same
    // name.
    return std::string(file.substr(3, so - 3));
}

// The load bias of the loaded object holding `address`; 0 when none does.
std::uintptr_t LoadBiasOf(const void* address) {
    struct Search {
        std::uintptr_t address, bias = 0;
    } search{reinterpret_cast<std::uintptr_t>(address)};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                // Segment addresses in the program headers are relative to the bias, hence the sum
                // above. The range is half open: an address just past the segment's end does not
                // belong to it.
                if (ph.p_type == PT_LOAD && s->address >= start &&
                    s->address < start + ph.p_memsz) {
                    s->bias = info->dlpi_addr;
                    // A nonzero return ends the walk over the loaded objects; 0 goes on to the
                    // next one.
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.bias;
}

// Component types are found by full name alone, so a module must not take over a name that
// the precompiled code or another module registered: scenes naming that type would get the
// module's, and forgetting the module would remove the original.
void CheckComponentTypesAreFree(const Module& module,
                                const std::vector<std::unique_ptr<Module>>& loaded) {
    std::string clashes;
    for (const Type* type : module.GetTypesUnchecked()) {
        if (type->broken() || !type->IsComponent() ||
            engine::TypeRegistry::Instance().Find(type->FullName()) == nullptr)
            continue;
        // The registry lookup tells only that the name is taken. The owner is looked for among the
        // loaded modules, and when none of them declares the type it is put down to the
        // precompiled code.
        std::string owner = "the precompiled code of this process";
        for (const auto& other : loaded) {
            for (const Type* theirs : other->GetTypesUnchecked()) {
                if (!theirs->broken() && theirs->IsComponent() &&
                    theirs->FullName() == type->FullName())
                    owner = "module '" + other->Name() + "'";
            }
        }
        clashes += (clashes.empty() ? "" : ", ") +
                   ("'" + type->FullName() + "' (registered by " + owner + ")");
    }
    if (!clashes.empty())
        throw ModuleLoadError("module '" + module.Name() +
                              "' declares component types that are already registered: " + clashes +
                              "; a module cannot replace a component type");
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

Runtime& Runtime::Instance() {
    // Never destroyed: module code, its registrations and its components may be in use until
    // the last exit handler has run.
    static Runtime* const runtime = std::make_unique<Runtime>().release();
    return *runtime;
}

Runtime::Runtime() {
    std::vector<std::string> paths;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &paths);
    for (const auto& path : paths) {
        std::string name = PrecompiledName(path);
        if (name.empty() || FindModuleLocked(name))
            continue;
        precompiled_.push_back(std::make_unique<Module>(std::move(name), path));
    }
    // libcrypto registers its exit-time teardown now, so the read-ahead's wait at exit,
    // registered after it, runs before it (and the read-ahead never runs inside a libcrypto
    // being torn down). Asked for nothing, it would return at once and register it later, on
    // the read-ahead's own first use; a cheap option makes it do its set-up here.
    OPENSSL_init_crypto(OPENSSL_INIT_ASYNC, nullptr);
    // The loader lists a library before those it needs; the read-ahead starts from the bottom,
    // the code that the rest builds on and that metadata images describe first.
    std::vector<std::string> locations;
    for (auto module = precompiled_.rbegin(); module != precompiled_.rend(); ++module)
        locations.push_back((*module)->Location());
    precompiledExports_ = std::make_shared<PrecompiledExports>(std::move(locations));
    struct JoinAtExit {
        std::shared_ptr<PrecompiledExports> exports;
        ~JoinAtExit() { exports->Join(); }
    };
    static const JoinAtExit join{precompiledExports_};
}

Runtime::~Runtime() = default;

// Replaces the settings as a whole. Later loads use them; modules already loaded are not checked
// again.
void Runtime::Configure(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

Settings Runtime::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void Runtime::PrepareModule(std::span<const std::uint8_t> image) noexcept {
    core::TraceSpan span("module prepare");
    try {
        // The loader searches LD_LIBRARY_PATH before the run path; with it set, a library
        // loaded here might not be the one the module's load would choose.
        if (const char* path = std::getenv("LD_LIBRARY_PATH"); path && *path)
            return;
        auto signedImage = SignedImage::Parse(image);
        const auto payload = signedImage.payload();
        // Names only, looked up without loading: the image is trusted before anything loads.
        const auto elf = ElfImage::Parse(payload);
        std::vector<std::string> missing;
        for (const std::string& needed : elf.neededLibraries()) {
            // One the process has (by that name) is what the module's load takes as well.
            if (void* loaded = ::dlopen(needed.c_str(), RTLD_LAZY | RTLD_NOLOAD))
                ::dlclose(loaded);
            else
                missing.push_back(needed);
        }
        if (missing.empty())
            return;
        const Settings settings = this->settings();
        if (!settings.allowUnsigned && !signedImage.Trusted(settings.trustedKeys))
            return;
        const std::vector<std::string> runPath = elf.runPath();
        for (const std::string& needed : missing) {
            for (const std::string& folder : runPath) {
                if (folder.find('$') != std::string::npos)
                    continue;  // $ORIGIN of an image in memory names no folder
                const std::string file = folder + "/" + needed;
                if (::access(file.c_str(), R_OK) != 0)
                    continue;
                if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                    std::lock_guard lock(preparedMutex_);
                    preparedLibraries_.push_back(handle);
                }
                break;
            }
        }
    } catch (...) {
        // LoadModule meets the same fault and reports it.
    }
}

const Module& Runtime::LoadModule(std::span<const std::uint8_t> image) {
    // nullptr converts to a shared_ptr but not to a span, so this picks the overload that does the
    // work.
    return LoadModule(image, nullptr);
}

const Module& Runtime::LoadModule(std::span<const std::uint8_t> image,
                                  std::span<const std::uint8_t> symbols) {
    // The copy lets the symbols outlive the caller's buffer, since they are kept with the
    // registration after this call returns. An empty span becomes null, meaning no symbols.
    return LoadModule(image, symbols.empty() ? nullptr
                                             : std::make_shared<const std::vector<std::uint8_t>>(
                                                   symbols.begin(), symbols.end()));
}

const Module& Runtime::LoadModule(std::span<const std::uint8_t> image,
                                  std::shared_ptr<const std::vector<std::uint8_t>> symbols) {
    try {
        return Load(image, std::move(symbols));
    } catch (const BadImageError& e) {
        std::lock_guard lock(mutex_);
        lastRefusal_ = ModuleRefusal{ModuleRefusal::Kind::CorruptImage, "", e.message()};
        throw;
    }
}

const Module& Runtime::LoadModule(MemoryFile image,
                                  std::shared_ptr<const std::vector<std::uint8_t>> symbols) {
    try {
        core::TraceSpan span("module load");
        std::lock_guard lock(mutex_);
        return LoadLocked(std::move(image), std::move(symbols));
    } catch (const BadImageError& e) {
        std::lock_guard lock(mutex_);
        lastRefusal_ = ModuleRefusal{ModuleRefusal::Kind::CorruptImage, "", e.message()};
        throw;
    }
}

std::optional<ModuleRefusal> Runtime::LastRefusal() const {
    std::lock_guard lock(mutex_);
    return lastRefusal_;
}

const Module& Runtime::Load(std::span<const std::uint8_t> image,
                            std::shared_ptr<const std::vector<std::uint8_t>> symbols) {
    core::TraceSpan span("module load");
    std::lock_guard lock(mutex_);
    // Every check reads the sealed copy that the loader maps, never the caller's buffer,
    // which the caller could change between a check and the copy.
    return LoadLocked(MemoryFile::Create(image, "aot-module"), std::move(symbols));
}

const Module& Runtime::LoadLocked(MemoryFile file,
                                  std::shared_ptr<const std::vector<std::uint8_t>> symbols) {
    auto signedImage = SignedImage::Parse(file.bytes());
    const auto payload = signedImage.payload();
    // One pass over the payload serves the signature and the identity of the image.
    const auto digest = Sha256::Of(payload);
    if (!settings_.allowUnsigned) {
        core::TraceSpan check("signature check");
        if (auto refusal = signedImage.Refusal(settings_.trustedKeys, digest)) {
            lastRefusal_ = refusal;
            throw SignatureError(refusal->message);
        }
    }

    auto elf = ElfImage::Parse(payload);
    if (!elf.Exports(kManifestEntryPoint))
        throw BadImageError(std::string("not a hot-update module: the library exports no ") +
                            kManifestEntryPoint + " entry point");
    for (const auto& m : loaded_)
        if (m->ImageDigest() == digest)
            return *m;

    // The stack capture reads the image from the pages the loader maps, not from a copy.
    auto sharedPayload = file.SharedView(payload.size());
    // The library keeps the file, and with it the mapping that payload views.
    auto library = NativeLibrary::Load(std::move(file), "aot-module");
    auto entry = reinterpret_cast<ManifestEntryPoint>(library->Symbol(kManifestEntryPoint));
    if (!entry)
        throw BadImageError(std::string("not a hot-update module: no ") + kManifestEntryPoint +
                            " entry point after loading");
    const ModuleManifest* manifest = nullptr;
    try {
        manifest = entry();
    } catch (const std::exception& e) {
        throw ModuleLoadError(std::string("the module's manifest entry point failed: ") + e.what());
    }
    if (!manifest)
        throw BadImageError("corrupt module manifest: the entry point returned none");
    if (manifest->abiVersion != kManifestAbiVersion)
        throw BadImageError("module manifest ABI version " + std::to_string(manifest->abiVersion) +
                            " is not " + std::to_string(kManifestAbiVersion));
    if (!manifest->description || (manifest->hookCount > 0 && !manifest->hooks))
        throw BadImageError("corrupt module manifest: a table pointer is missing");
    for (std::size_t i = 0; i < manifest->hookCount; ++i)
        if (!manifest->hooks[i].create)
            throw BadImageError("corrupt module manifest: component hook " + std::to_string(i) +
                                " has no factory");
    auto description = ModuleDescription::Parse(
        std::span(manifest->description, manifest->descriptionSize), manifest->hookCount);
    CheckModuleName(description.name);
    std::string version = NormalizeVersion(description.version);
    if (const Module* existing = FindModuleLocked(description.name))
        throw ModuleLoadError("module '" + description.name + "' is already loaded" +
                              (existing->IsPrecompiled()
                                   ? " as a precompiled module of this process"
                                   : " from a different image") +
                              "; a loaded module cannot be replaced in a running process");

    auto* entryAddress = reinterpret_cast<const void*>(entry);
    auto module = std::make_unique<Module>(std::move(description), std::move(version),
                                           manifest->hooks, std::move(library), digest);
    CheckComponentTypesAreFree(*module, loaded_);
    // Symbol bytes reach libelf and libdw, so only those the signer bound to this image are
    // read; others leave the module without file and line, which is no reason to refuse it.
    // Without the signature check, only a trailer that binds symbols can refuse them. The
    // bytes judged are the ones the registration keeps, so what was judged is what libdw reads.
    core::DebugInfo::DebugBytesCheck check;
    if (symbols && !symbols->empty() &&
        (!settings_.allowUnsigned ||
         (signedImage.trailer() && signedImage.trailer()->version >= 2))) {
        // Only the trailer is read from here on: the copy outlives no mapping it needs.
        check.refusal = [signedImage](std::span<const std::uint8_t> bytes) {
            return signedImage.SymbolsRefusal(Sha256::Of(bytes));
        };
        check.refused = [name = module->Name()](const std::string& why) {
            engine::EngineLog::Warning("[Runtime] symbols of module '" + name +
                                       "' refused, its frames show no file and line: " + why);
        };
    }
    auto registration =
        core::DebugInfo::RegisterModule(module->Name(), entryAddress, std::move(sharedPayload),
                                        std::move(symbols), std::move(check));
    auto registered = core::DebugInfo::FindByLoadBias(LoadBiasOf(entryAddress));
    if (!registered || !registered->debug)
        throw RuntimeError("the stack capture lost the symbols of module '" + module->Name() +
                           "' as they were registered");
    module->SetDebugRegistration(std::move(registration), std::move(*registered));

    // A broken declaration stays out of the registry; reflection reports it when asked.
    for (const Type* type : module->GetTypesUnchecked()) {
        if (type->broken() || !type->IsComponent())
            continue;
        const TypeHooks* hooks = type->hooks();
        engine::ComponentType registered{type->FullName(), [hooks] { return hooks->create(); },
                                         nullptr};
        if (hooks->setField)
            registered.setField = hooks->setField;
        engine::TypeRegistry::Instance().Register(std::move(registered));
    }
    loaded_.push_back(std::move(module));
    return *loaded_.back();
}

std::vector<const Module*> Runtime::GetModules() const {
    std::lock_guard lock(mutex_);
    std::vector<const Module*> out;
    for (const auto& m : precompiled_)
        out.push_back(m.get());
    for (const auto& m : loaded_)
        out.push_back(m.get());
    return out;
}

const Module* Runtime::FindModule(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return FindModuleLocked(name);
}

// The caller must hold the mutex, except in the constructor. Compares names exactly, with case,
// and returns nullptr when none matches.
const Module* Runtime::FindModuleLocked(std::string_view name) const {
    for (const auto& m : precompiled_)
        if (m->Name() == name)
            return m.get();
    for (const auto& m : loaded_)
        if (m->Name() == name)
            return m.get();
    return nullptr;
}

// "Game.Player, Hot, Version=1.0" splits at the first comma into type "Game.Player" and the rest;
// the rest is cut at its next comma and trimmed to "Hot". Only that module is then asked, with no
// fallback to others.
const Type* Runtime::FindType(std::string_view qualifiedName) const {
    std::lock_guard lock(mutex_);
    const std::size_t comma = qualifiedName.find(',');
    const std::string_view typeName = Trim(qualifiedName.substr(0, comma));
    if (comma == std::string_view::npos) {
        // GetModules locks the mutex again on the same thread, which works only because it is
        // recursive.
        for (const auto* m : GetModules())
            if (const Type* t = m->GetType(typeName))
                return t;
        return nullptr;
    }
    // A comma at the very end is no range error: substr at the string's length gives an empty
    // module name.
    std::string_view moduleName = qualifiedName.substr(comma + 1);
    moduleName = Trim(moduleName.substr(0, moduleName.find(',')));
    const Module* module = FindModuleLocked(moduleName);
    return module ? module->GetType(typeName) : nullptr;
}

const std::vector<std::string>& Runtime::ExportsOf(const Module& module) {
    auto it = exports_.find(module.Name());
    if (it != exports_.end())
        return it->second;
    return exports_.emplace(module.Name(), precompiledExports_->Take(module.Location()))
        .first->second;
}

// The tests run from cheap to costly: mode, image format, module name, earlier supply, and only
// then the comparison that may read the library from disk. The first that fails decides the
// result.
MetadataResult Runtime::SupplyMetadata(std::span<const std::uint8_t> bytes, int mode) {
    core::TraceSpan span("metadata image");
    std::lock_guard lock(mutex_);
    if (mode != static_cast<int>(MetadataMode::Consistent) &&
        mode != static_cast<int>(MetadataMode::Superset))
        return MetadataResult::UnknownMode;
    MetadataImage image;
    try {
        image = MetadataImage::Parse(bytes);
    } catch (const BadImageError&) {
        return MetadataResult::BadImage;
    }
    Module* module = nullptr;
    // Only precompiled modules are searched, so an image naming a loaded hot-update module gets
    // NotPrecompiledModule.
    for (auto& m : precompiled_)
        if (m->Name() == image.moduleName)
            module = m.get();
    if (!module)
        return MetadataResult::NotPrecompiledModule;
    if (module->HasMetadata())
        return MetadataResult::AlreadySupplied;
    const auto& exports = ExportsOf(*module);
    // Consistent needs equal digests of the export list. Superset needs every export among the
    // image's symbols, where extra ones do no harm: exports {a, c} pass with {a, b, c} and fail
    // with {a, b}. std::includes requires both lists sorted in the same order.
    const bool matches = mode == static_cast<int>(MetadataMode::Consistent)
                             ? image.digest == MetadataImage::DigestOf(exports)
                             : std::includes(image.symbols.begin(), image.symbols.end(),
                                             exports.begin(), exports.end());
    if (!matches)
        return MetadataResult::ImageMismatch;
    // Set only after a match, so a refused image does not block a later one that fits.
    module->SetHasMetadata();
    return MetadataResult::Ok;
}

void Runtime::RegisterPrecompiledModule(std::string name, std::string location) {
    std::lock_guard lock(mutex_);
    // A name already listed, precompiled or loaded, keeps its first entry and the new location is
    // dropped.
    if (FindModuleLocked(name))
        return;
    precompiled_.push_back(std::make_unique<Module>(
        std::move(name), location.empty() ? ExecutablePath() : std::move(location)));
}

void Runtime::DropLoadedModules() {
    std::lock_guard lock(mutex_);
    for (auto& m : loaded_) {
        for (const auto* type : m->GetTypesUnchecked())
            if (type->IsComponent() && !type->broken())
                engine::TypeRegistry::Instance().Unregister(type->FullName());
        forgotten_.push_back(std::move(m));
    }
    loaded_.clear();
}

void Runtime::ClearSuppliedMetadata() {
    std::lock_guard lock(mutex_);
    for (auto& m : precompiled_)
        m->ClearHasMetadata();
}

}  // namespace runtime
