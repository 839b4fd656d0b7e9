#include "core/StackTrace.h"

// Unwinding this process only: the local-only library, without the remote-unwinding parts.
#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "core/DebugInfo.h"
#include "core/Trace.h"

namespace core {
namespace {

// ---------------------------------------------------------------------------------------------
// Demangled names.
//
// The scanner walks a demangled name item by item: a bracketed group ("<...>", "(...)", "[...]",
// "{...}") is one item, and so are "(anonymous namespace)" and an operator name, whose
// characters ("operator<", "operator()") would otherwise read as brackets.

constexpr int kMaxNesting = 64;

bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

bool StartsWithAt(std::string_view s, std::size_t i, std::string_view prefix) {
    return i <= s.size() && s.substr(i).starts_with(prefix);
}

bool IsWordAt(std::string_view s, std::size_t i, std::string_view word) {
    return StartsWithAt(s, i, word) && (i == 0 || !IsIdentChar(s[i - 1])) &&
           (i + word.size() == s.size() || !IsIdentChar(s[i + word.size()]));
}

std::size_t SkipItem(std::string_view s, std::size_t i, int depth);

char Closer(char open) {
    switch (open) {
        case '<':
            return '>';
        case '(':
            return ')';
        case '[':
            return ']';
        default:
            return '}';
    }
}

// From the opening bracket at i to one past its closer (or the end of an unbalanced text).
std::size_t SkipGroup(std::string_view s, std::size_t i, int depth) {
    if (depth > kMaxNesting)
        return s.size();
    const char close = Closer(s[i]);
    const bool angle = s[i] == '<';
    std::size_t j = i + 1;
    while (j < s.size()) {
        const char c = s[j];
        if (c == close)
            return j + 1;
        // An unbalanced angle bracket (a comparison the demangler left bare) ends at the
        // enclosing group's closer rather than swallowing it.
        if (angle && (c == ')' || c == ']' || c == '}'))
            return j;
        j = SkipItem(s, j, depth + 1);
    }
    return s.size();
}

// From "operator" at i to the end of the operator's name; for a conversion operator, to the
// '(' of its parameter list.
std::size_t SkipOperator(std::string_view s, std::size_t i, int depth) {
    static constexpr std::string_view kSymbols[] = {
        "<=>", "<<=", ">>=", "->*", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++",
        "--",  "+=",  "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "->", "()", "[]", "+",
        "-",   "*",   "/",   "%",   "^",  "&",  "|",  "~",  "!",  "=",  "<",  ">",  ","};
    std::size_t j = i + 8;
    while (j < s.size() && s[j] == ' ')
        ++j;
    if (j >= s.size())
        return j;
    if (IsWordAt(s, j, "new") || IsWordAt(s, j, "delete")) {
        j += s[j] == 'n' ? 3 : 6;
        if (StartsWithAt(s, j, "[]"))
            j += 2;
        return j;
    }
    if (StartsWithAt(s, j, "\"\"")) {  // a literal operator: operator"" _suffix
        j += 2;
        while (j < s.size() && s[j] == ' ')
            ++j;
        while (j < s.size() && IsIdentChar(s[j]))
            ++j;
        return j;
    }
    for (auto symbol : kSymbols) {
        if (StartsWithAt(s, j, symbol)) {
            j += symbol.size();
            // "operator< <int>": the space only keeps the template arguments apart.
            if (StartsWithAt(s, j, " <"))
                ++j;
            return j;
        }
    }
    // A conversion operator names a type: it runs up to the parameter list.
    while (j < s.size() && s[j] != '(' && s[j] != ')' && s[j] != ',')
        j = SkipItem(s, j, depth + 1);
    return j;
}

std::size_t SkipItem(std::string_view s, std::size_t i, int depth) {
    if (depth > kMaxNesting)
        return s.size();
    if (StartsWithAt(s, i, "(anonymous namespace)"))
        return i + 21;
    if (IsWordAt(s, i, "operator"))
        return SkipOperator(s, i, depth);
    switch (s[i]) {
        case '<':
        case '(':
        case '[':
        case '{':
            return SkipGroup(s, i, depth);
        default:
            return i + 1;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Splits at `separator` where it stands outside every group.
std::vector<std::string_view> SplitTopLevel(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        if (StartsWithAt(s, i, separator)) {
            parts.push_back(s.substr(start, i - start));
            i += separator.size();
            start = i;
        } else {
            i = SkipItem(s, i, 0);
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// "std::basic_string<char, std::char_traits<char>, std::allocator<char> >" reads "std::string",
// and likewise for string_view; other arguments keep the long form.
void ShortenStrings(std::string& s) {
    struct Alias {
        std::string_view prefix, alias;
    };
    static constexpr Alias kAliases[] = {{"std::basic_string<", "std::string"},
                                         {"std::basic_string_view<", "std::string_view"}};
    for (const auto& [prefix, alias] : kAliases) {
        std::size_t at = 0;
        while ((at = s.find(prefix, at)) != std::string::npos) {
            if (at > 0 && (IsIdentChar(s[at - 1]) || s[at - 1] == ':')) {
                at += prefix.size();
                continue;
            }
            const std::size_t open = at + prefix.size() - 1;
            const std::size_t end = SkipGroup(s, open, 0);
            if (end > s.size() || s[end - 1] != '>')
                break;
            bool defaults = true;
            auto args = SplitTopLevel(std::string_view(s).substr(open + 1, end - open - 2), ",");
            for (std::size_t k = 0; k < args.size(); ++k) {
                auto arg = Trim(args[k]);
                defaults &=
                    k == 0 ? arg == "char"
                           : (arg == "std::char_traits<char>" || arg == "std::allocator<char>");
            }
            if (defaults) {
                s.replace(at, end - at, alias);
                at += alias.size();
                // The demangler's "> >" only kept the closers apart.
                if (StartsWithAt(s, at, " >"))
                    s.erase(at, 1);
            } else {
                at = open + 1;
            }
        }
    }
}

std::string Normalise(std::string_view raw) {
    std::string s(raw);
    // ABI tags ("name[abi:cxx11]") and inline namespaces of the standard library are noise.
    for (std::size_t at = s.find("[abi:"); at != std::string::npos; at = s.find("[abi:", at)) {
        const std::size_t end = s.find(']', at);
        if (end == std::string::npos)
            break;
        s.erase(at, end + 1 - at);
    }
    ReplaceAll(s, "std::__cxx11::", "std::");
    ReplaceAll(s, "std::__1::", "std::");
    ReplaceAll(s, "std::__n4861::", "std::");  // where GCC keeps std::coroutine_handle
    ShortenStrings(s);
    return s;
}

void ParseFunction(std::string_view s, StackFrame& frame, int depth) {
    std::size_t nameStart = 0;
    std::size_t i = 0;
    std::string_view name = s, params;
    bool hasParams = false;
    while (i < s.size()) {
        if (s[i] == ' ') {
            nameStart = i + 1;  // what came before was the return type
            ++i;
            continue;
        }
        if (s[i] != '(' || StartsWithAt(s, i, "(anonymous namespace)")) {
            i = SkipItem(s, i, 0);
            continue;
        }
        const std::size_t end = SkipGroup(s, i, 0);
        if (Trim(s.substr(0, i)).ends_with("decltype")) {  // part of the return type
            i = end;
            continue;
        }
        if (StartsWithAt(s, end, "::")) {  // "f()::{lambda()#1}": a scope, not the parameters
            i = end;
            continue;
        }
        auto inner =
            Trim(s.substr(i + 1, end - i - (end <= s.size() && s[end - 1] == ')' ? 2 : 1)));
        if (!inner.empty() && (inner[0] == '*' || inner[0] == '&') && depth < 8) {
            // "void (*ns::f(int))(char)": f returns a function pointer.
            while (!inner.empty() && (inner[0] == '*' || inner[0] == '&' || inner[0] == ' '))
                inner.remove_prefix(1);
            ParseFunction(inner, frame, depth + 1);
            return;
        }
        name = s.substr(nameStart, i - nameStart);
        params = inner;
        hasParams = true;
        break;
    }
    if (!hasParams)
        name = s.substr(std::min(nameStart, s.size()));

    auto parts = SplitTopLevel(Trim(name), "::");
    frame.method = std::string(Trim(parts.back()));
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        if (k > 0)
            frame.declaringType += "::";
        frame.declaringType += Trim(parts[k]);
    }
    if (!hasParams || params.empty() || params == "void")
        return;
    for (auto param : SplitTopLevel(params, ",")) {
        if (auto type = Trim(param); !type.empty())
            frame.parameterTypes.emplace_back(type);
    }
}

// ---------------------------------------------------------------------------------------------
// Symbolisation.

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

// A sealed copy of bytes that libdw reads as a file and closes when done with it.
int MemfdWith(const std::vector<std::uint8_t>& bytes) {
    // Past the file size limit a write raises SIGXFSZ, which ends the process: such symbols
    // go unread, and the module's frames show no file and line.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes.size() > limit.rlim_cur)
        return -1;
    int fd = memfd_create("aot-symbols", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

struct LoadedObject {
    std::string path;
    std::uintptr_t bias;
};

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

int CollectObject(dl_phdr_info* info, std::size_t, void* data) {
    auto* objects = static_cast<std::vector<LoadedObject>*>(data);
    objects->push_back({info->dlpi_name ? info->dlpi_name : "", info->dlpi_addr});
    return 0;
}

std::string ExecutablePath() {
    std::array<char, PATH_MAX> buffer{};
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// The CRC-32 that a .gnu_debuglink section records for its debug file.
std::uint32_t FileCrc(int fd) {
    static const auto kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    std::array<unsigned char, 1 << 16> chunk;
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t k = 0; k < n; ++k)
            crc = kTable[(crc ^ chunk[static_cast<std::size_t>(k)]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// The GNU build ID of the ELF file open at `fd`; empty when it has none or is no ELF file.
std::string BuildIdOf(int fd) {
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr)
        return {};
    const void* bits = nullptr;
    const ssize_t length = dwelf_elf_gnu_build_id(elf, &bits);
    std::string id =
        length > 0 ? std::string(static_cast<const char*>(bits), static_cast<std::size_t>(length))
                   : std::string();
    elf_end(elf);
    return id;
}

// The object's debug link, looked for where GDB and libdw look: beside the object, in its
// ".debug" folder, and under /usr/lib/debug. libdw takes whatever file it is handed, so the
// candidate must prove it belongs: by the object's build ID, or, for an object without one, by
// the CRC the link records. An alternate (dwz) file is only found by build ID, before this.
int OpenDebugLink(std::string_view buildId, const char* fileName, const char* debuglink,
                  GElf_Word crc, char** debugName) {
    if (debuglink == nullptr || *debuglink == '\0')
        return -1;
    std::vector<std::string> candidates;
    if (debuglink[0] == '/') {
        candidates.emplace_back(debuglink);
    } else if (fileName != nullptr && fileName[0] == '/') {
        const std::string_view file = fileName;
        const std::string dir(file.substr(0, file.rfind('/')));
        candidates = {dir + "/" + debuglink, dir + "/.debug/" + debuglink,
                      "/usr/lib/debug" + dir + "/" + debuglink};
    }
    for (const auto& candidate : candidates) {
        if (fileName != nullptr && candidate == fileName)
            continue;
        const int fd = open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool belongs =
            !buildId.empty() ? BuildIdOf(fd) == buildId : crc == 0 || FileCrc(fd) == crc;
        if (belongs && lseek(fd, 0, SEEK_SET) == 0) {
            *debugName = strdup(candidate.c_str());
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Whether the ELF file open at `fd` keeps its DWARF compressed. libdw inflates every debug
// section of such a file whole when it first reads its DWARF: for the C library's debug file
// that is over 10 MB to look up one line. Uncompressed sections are only mapped.
bool HasCompressedDwarf(int fd) {
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr)
        return false;
    std::size_t names = 0;
    bool compressed = false;
    if (elf_getshdrstrndx(elf, &names) == 0) {
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn && !compressed;
             scn = elf_nextscn(elf, scn)) {
            GElf_Shdr header;
            if (gelf_getshdr(scn, &header) == nullptr)
                continue;
            const char* name = elf_strptr(elf, names, header.sh_name);
            const std::string_view section = name ? name : "";
            compressed = section.starts_with(".zdebug") ||
                         (section.starts_with(".debug_") && (header.sh_flags & SHF_COMPRESSED));
        }
    }
    elf_end(elf);
    return compressed;
}

// Whether the module's own file has a symbol table, so that names need no debug file.
bool HasSymbolTable(Dwfl_Module* mod) {
    GElf_Addr bias = 0;
    Elf* elf = dwfl_module_getelf(mod, &bias);
    for (Elf_Scn* scn = elf ? elf_nextscn(elf, nullptr) : nullptr; scn;
         scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) != nullptr && header.sh_type == SHT_SYMTAB)
            return true;
    }
    return false;
}

// Modules whose debug file is used for its symbol table only, its DWARF being compressed.
// Guarded by the symboliser's lock (libdw calls back under it); cleared with the sessions.
std::set<const Dwfl_Module*> gNamesOnly;

// A debug file with compressed DWARF gives names at most: refused where the module's own
// symbol table names its functions already, else kept for its symbol table alone.
int UsableDebugFile(Dwfl_Module* mod, int fd, char** debugName) {
    if (fd < 0 || !HasCompressedDwarf(fd))
        return fd;
    if (lseek(fd, 0, SEEK_SET) == 0 && !HasSymbolTable(mod)) {
        gNamesOnly.insert(mod);
        return fd;
    }
    close(fd);
    if (debugName && *debugName) {
        std::free(*debugName);
        *debugName = nullptr;
    }
    return -1;
}

// Debug files come from this machine only. libdw's standard lookup ends by asking a debuginfod
// server whenever DEBUGINFOD_URLS is set (Debian's login shells set it), which would turn a
// stack capture into network traffic that can stall for minutes.
int FindDebuginfo(Dwfl_Module* mod, void** userdata, const char* modname, Dwarf_Addr base,
                  const char* fileName, const char* debuglink, GElf_Word crc, char** debugName) {
    const unsigned char* bits = nullptr;
    GElf_Addr bitsAddress = 0;
    const int length = dwfl_module_build_id(mod, &bits, &bitsAddress);
    const std::string_view buildId = length > 0
                                         ? std::string_view(reinterpret_cast<const char*>(bits),
                                                            static_cast<std::size_t>(length))
                                         : std::string_view();
    if (*userdata != nullptr) {
        // A module's symbol bytes from another build (an update that replaced the image and
        // kept the old symbols) would name the wrong code: then the image's symbols alone.
        const auto& module = *static_cast<const DebugInfo::Module*>(*userdata);
        const int fd =
            module.debug->empty() || !module.DebugBytesUsable() ? -1 : MemfdWith(*module.debug);
        if (fd >= 0 && !buildId.empty() && BuildIdOf(fd) != buildId) {
            close(fd);
            return -1;
        }
        return UsableDebugFile(mod, fd, debugName);
    }
    if (!buildId.empty()) {
        const int fd = dwfl_build_id_find_debuginfo(mod, userdata, modname, base, fileName,
                                                    debuglink, crc, debugName);
        if (fd >= 0)
            return UsableDebugFile(mod, fd, debugName);
    }
    return UsableDebugFile(mod, OpenDebugLink(buildId, fileName, debuglink, crc, debugName),
                           debugName);
}

char* gDebuginfoPath = nullptr;
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = FindDebuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = &gDebuginfoPath,
};

int ForgetNamesOnly(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, void*) {
    gNamesOnly.erase(mod);
    return DWARF_CB_OK;
}

// Ends a session; what was noted of its modules goes with it, their addresses being reusable.
struct DwflDeleter {
    void operator()(Dwfl* dwfl) const {
        dwfl_getmodules(dwfl, ForgetNamesOnly, nullptr, 0);
        dwfl_end(dwfl);
    }
};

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
    auto parsed = StackTrace::ParseName(demangled);
    frame.declaringType = std::move(parsed.declaringType);
    frame.method = std::move(parsed.method);
    frame.parameterTypes = std::move(parsed.parameterTypes);
}

constexpr std::size_t kMaxFrames = 256;

struct Unwound {
    std::array<std::uintptr_t, kMaxFrames> addresses;
    std::size_t count = 0;
};

// Where a cached symbolisation came from, which says what can make it stale.
enum class Source { Files, Registered, Loader };

struct Resolved {
    Source source;
    std::vector<StackFrame> frames;  // more than one where functions were inlined
};

// The cache between two invalidations. Entries are never changed once made, and a trace keeps
// the epoch it was made from, so its frames stay where they are after the symboliser has moved
// on to a new epoch (an unloaded library, a changed registration).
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

// Owns the libdw sessions: one for the objects loaded from files, which only grows as libraries
// appear (and starts over when one is unloaded), and one for each module registered with
// core::DebugInfo whose frames were symbolised, ended with its registration, so that a module
// load throws away nothing already read. Every member is guarded by mutex_ except the
// cache, which has its own reader-writer lock so that hits never wait for a symbol search.
class Symboliser {
  public:
    static Symboliser& Instance() {
        // Leaked on purpose: errors thrown from static destructors still capture their stack.
        static Symboliser* instance = new Symboliser;
        return *instance;
    }

    // The serial of the current epoch; acquire, so an entry made in it is seen whole.
    std::uint64_t Serial() const { return serial_.load(std::memory_order_acquire); }

    std::shared_ptr<Epoch> Current() {
        std::shared_lock lock(cacheMutex_);
        return epoch_;
    }

    // The cached entry of each address, null where there is none yet; one lock for them all.
    void Find(const Epoch& epoch, std::span<const std::uintptr_t> addresses, const Resolved** out) {
        std::shared_lock lock(cacheMutex_);
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            auto it = epoch.cache.find(addresses[k]);
            out[k] = it == epoch.cache.end() ? nullptr : it->second.get();
        }
    }

    // Symbolises `address` into `epoch`. An epoch retired meanwhile still takes the entry: the
    // trace being made holds it.
    const Resolved* Resolve(Epoch& epoch, std::uintptr_t address) {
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

    // Drops what an unloaded library or a changed registration may have made stale.
    void Revalidate() {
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
            files_.reset();
            fileObjects_.clear();
            unw_flush_cache(unw_local_addr_space, 0, 0);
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

  private:
    Resolved Symbolise(std::uintptr_t address) {
        if (Dwfl_Module* mod = RegisteredModuleAt(address))
            return {Source::Registered, FromModule(mod, address)};
        if (!files_ || (dwfl_addrmodule(files_.get(), address) == nullptr &&
                        LoaderCounters().adds != filesAdds_))
            ReportFiles();
        if (files_) {
            if (Dwfl_Module* mod = dwfl_addrmodule(files_.get(), address))
                return {Source::Files, FromModule(mod, address)};
        }
        return {Source::Loader, FromLoader(address)};
    }

    // Adds the objects loaded from files since the last call.
    void ReportFiles() {
        filesAdds_ = LoaderCounters().adds;
        if (!files_) {
            files_.reset(dwfl_begin(&kCallbacks));
            if (!files_)
                return;
            dwfl_report_begin(files_.get());
        } else {
            dwfl_report_begin_add(files_.get());
        }
        std::vector<LoadedObject> objects;
        dl_iterate_phdr(CollectObject, &objects);
        for (std::size_t k = 0; k < objects.size(); ++k) {
            const auto& object = objects[k];
            std::string path = k == 0 && object.path.empty() ? ExecutablePath() : object.path;
            // No file behind these: the vDSO, and objects loaded through a descriptor that may
            // since name something else. Registered modules are found in the other session,
            // and the rest fall back to the loader's symbols.
            if (path.empty() || path[0] != '/' || path.starts_with("/proc/"))
                continue;
            if (!fileObjects_.emplace(object.bias, path).second)
                continue;
            dwfl_report_elf(files_.get(), BaseName(path).c_str(), path.c_str(), -1, object.bias,
                            true);
        }
        dwfl_report_end(files_.get(), nullptr, nullptr);
    }

    // The registered module that holds `address`, in a session of its own, made on the first
    // symbolisation inside it: a module whose frames are never shown costs no copy of its
    // image and no debug information read.
    Dwfl_Module* RegisteredModuleAt(std::uintptr_t address) {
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
            it = registered_.insert_or_assign(bias, OpenRegistered(std::move(*found))).first;
        }
        return it->second.dwfl ? dwfl_addrmodule(it->second.dwfl.get(), address) : nullptr;
    }

    static bool SameRegistration(const DebugInfo::Module& a, const DebugInfo::Module& b) {
        return a.loadBias == b.loadBias && a.image == b.image && a.debug == b.debug;
    }

    struct RegisteredSession {
        std::unique_ptr<DebugInfo::Module> module;  // the session's userdata; outlives it
        std::unique_ptr<Dwfl, DwflDeleter> dwfl;
    };

    static RegisteredSession OpenRegistered(DebugInfo::Module module) {
        RegisteredSession session;
        session.module = std::make_unique<DebugInfo::Module>(std::move(module));
        session.dwfl.reset(dwfl_begin(&kCallbacks));
        if (!session.dwfl)
            return session;
        const int fd = MemfdWith(*session.module->image);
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

    // Ends the sessions of modules no longer registered (all of them after an unload): what a
    // forgotten module's symbols held goes with its registration.
    void PruneRegistered(bool all) {
        if (all) {
            registered_.clear();
            return;
        }
        const auto modules = DebugInfo::All();
        for (auto it = registered_.begin(); it != registered_.end();) {
            const bool kept = std::any_of(modules.begin(), modules.end(), [&](const auto& m) {
                return SameRegistration(m, *it->second.module);
            });
            it = kept ? std::next(it) : registered_.erase(it);
        }
    }

    std::vector<StackFrame> FromModule(Dwfl_Module* mod, std::uintptr_t address) {
        StackFrame outer;
        outer.module =
            dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        GElf_Off offset = 0;
        GElf_Sym sym;
        if (const char* symbol =
                dwfl_module_addrinfo(mod, address, &offset, &sym, nullptr, nullptr, nullptr)) {
            ApplyName(outer, Demangle(symbol));
        } else if (Dl_info info{}; dladdr(reinterpret_cast<void*>(address), &info) != 0 &&
                                   info.dli_sname != nullptr) {
            // libdw found no symbol table it could read (a broken debug file): the loader
            // still knows the dynamic symbols.
            ApplyName(outer, Demangle(info.dli_sname));
        }
        // After the symbol lookup, which has found the debug file if the names are in it.
        const bool dwarfUsable = !gNamesOnly.contains(mod);
        if (Dwfl_Line* line = dwarfUsable ? dwfl_module_getsrc(mod, address) : nullptr) {
            int lineNo = 0;
            if (const char* file =
                    dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
                outer.file = file;
                outer.line = lineNo;
            }
        }

        // Functions inlined at this address come first, each at the line it was reached, and
        // the function of the symbol takes the line where the outermost of them was called.
        std::vector<StackFrame> frames;
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = dwarfUsable ? dwfl_module_addrdie(mod, address, &bias) : nullptr;
        // dwarf_getscopes continues past an inlined function into the scopes of its
        // definition; the chain of the innermost scope's containers is the one of its callers.
        Dwarf_Die* found = nullptr;
        const int foundCount = cu ? dwarf_getscopes(cu, address - bias, &found) : 0;
        std::unique_ptr<Dwarf_Die, decltype(&std::free)> ownedFound(found, &std::free);
        Dwarf_Die* scopes = nullptr;
        const int count = foundCount > 0 ? dwarf_getscopes_die(&found[0], &scopes) : 0;
        std::unique_ptr<Dwarf_Die, decltype(&std::free)> owned(scopes, &std::free);
        Dwarf_Files* files = nullptr;
        std::size_t fileCount = 0;
        if (count > 0 && dwarf_getsrcfiles(cu, &files, &fileCount) != 0)
            files = nullptr;
        std::string file = outer.file;
        int line = outer.line;
        for (int k = 0; k < count; ++k) {
            Dwarf_Die* scope = &scopes[k];
            if (dwarf_tag(scope) != DW_TAG_inlined_subroutine) {
                if (dwarf_tag(scope) == DW_TAG_subprogram)
                    break;
                continue;
            }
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
            if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attr), &callFile) == 0 &&
                files && callFile < fileCount) {
                if (const char* name = dwarf_filesrc(files, callFile, nullptr, nullptr))
                    file = name;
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

    static std::vector<StackFrame> FromLoader(std::uintptr_t address) {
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

    std::mutex mutex_;
    std::unique_ptr<Dwfl, DwflDeleter> files_;
    std::set<std::pair<std::uintptr_t, std::string>> fileObjects_;  // reported to files_
    unsigned long long filesAdds_ = 0;
    std::map<std::uintptr_t, RegisteredSession> registered_;  // by load bias
    std::atomic<unsigned long long> seenSubs_{0};
    std::atomic<std::uint64_t> seenGeneration_{0};

    std::shared_mutex cacheMutex_;
    std::shared_ptr<Epoch> epoch_ = std::make_shared<Epoch>();
    std::atomic<std::uint64_t> serial_{epoch_->serial};
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* data) {
    auto* unwound = static_cast<Unwound*>(data);
    int beforeInstruction = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (ip == 0)
        return _URC_END_OF_STACK;
    // A return address points after the call; the call itself has the caller's line.
    if (!beforeInstruction)
        --ip;
    unwound->addresses[unwound->count++] = ip;
    return unwound->count == kMaxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// The calling thread's return addresses less one, innermost first, through libunwind: the first
// is inside the function that calls this. libunwind finds every loaded object's .eh_frame through
// dl_iterate_phdr, so code loaded from a memfd unwinds as fast as any other, and it keeps what it
// learned of each address in a per-thread cache.
__attribute__((always_inline)) inline void LocalUnwind(Unwound& unwound) {
    static const bool configured = [] {
        unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
        return true;
    }();
    (void)configured;
    static_assert(sizeof(void*) == sizeof(std::uintptr_t));
#if defined(__SANITIZE_THREAD__)
    // The thread sanitiser ends a thread's state before its key destructors run, and the fast
    // path frees its per-thread trace cache in one: here, step by step, with no such cache.
    unwound.count = 0;
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
        return;
    // The first address is inside the function this is inlined into, as unw_backtrace's is.
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        unwound.addresses[unwound.count++] = ip;
    } while (unwound.count < kMaxFrames && unw_step(&cursor) > 0);
#else
    auto* slots = reinterpret_cast<void**>(unwound.addresses.data());
    const int count = unw_backtrace(slots, static_cast<int>(kMaxFrames));
    unwound.count = count > 0 ? static_cast<std::size_t>(count) : 0;
#endif
    // A return address points after the call; the call itself has the caller's line.
    for (std::size_t k = 0; k < unwound.count; ++k)
        unwound.addresses[k] -= 1;
}

// libgcc's unwind, from the function this is inlined into, for comparing the two.
__attribute__((always_inline)) inline void RuntimeUnwind(Unwound& unwound) {
    unwound.count = 0;
    _Unwind_Backtrace(CollectFrame, &unwound);
}

}  // namespace

namespace {

// A trace's frames: pointers into the epoch it keeps alive.
struct Frames {
    std::shared_ptr<const Epoch> epoch;
    std::vector<const StackFrame*> refs;
};

// The frames of `addresses` (return addresses, innermost first), less the first `skip` the
// caller sees; null when there are none.
std::shared_ptr<const Frames> SymboliseAddresses(Symboliser& symboliser,
                                                 std::span<const std::uintptr_t> addresses,
                                                 std::size_t skip) {
    std::shared_ptr<Epoch> epoch = symboliser.Current();
    std::array<const Resolved*, kMaxFrames> resolved;
    symboliser.Find(*epoch, addresses, resolved.data());
    std::size_t total = 0;
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        if (resolved[k] == nullptr)
            resolved[k] = symboliser.Resolve(*epoch, addresses[k]);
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

// The last stacks a thread captured, by their addresses: a site captured again hands out the
// same frames without a lock or an allocation. An entry counts only in the epoch it was made in.
class RecentStacks {
  public:
    std::shared_ptr<const Frames> Find(std::uint64_t serial,
                                       std::span<const std::uintptr_t> addresses,
                                       std::size_t skip) {
        Entry& entry = entries_[SlotOf(addresses, skip)];
        if (entry.serial != serial || entry.skip != skip ||
            !std::equal(addresses.begin(), addresses.end(), entry.addresses.begin(),
                        entry.addresses.end()))
            return nullptr;
        return entry.frames;
    }
    void Keep(std::span<const std::uintptr_t> addresses, std::size_t skip,
              std::shared_ptr<const Frames> frames) {
        const std::uint64_t serial = frames->epoch->serial;
        // What another epoch left here would keep its frames alive for nothing.
        for (Entry& entry : entries_) {
            if (entry.serial != serial)
                entry = {};
        }
        Entry& entry = entries_[SlotOf(addresses, skip)];
        entry.serial = serial;
        entry.skip = skip;
        entry.addresses.assign(addresses.begin(), addresses.end());
        entry.frames = std::move(frames);
    }

  private:
    struct Entry {
        std::uint64_t serial = 0;
        std::size_t skip = 0;
        std::vector<std::uintptr_t> addresses;
        std::shared_ptr<const Frames> frames;
    };
    static constexpr std::size_t kEntries = 16;
    static std::size_t SlotOf(std::span<const std::uintptr_t> addresses, std::size_t skip) {
        // A few addresses tell sites apart; Find compares them all.
        std::uint64_t hash = addresses.size() * 0x9E3779B97F4A7C15ull ^ skip;
        if (!addresses.empty())
            hash ^= addresses.front() ^ (addresses[addresses.size() / 2] << 7) ^
                    (addresses.back() << 13);
        hash *= 0x100000001B3ull;
        return static_cast<std::size_t>(hash ^ (hash >> 29)) % kEntries;
    }
    std::array<Entry, kEntries> entries_;
};

}  // namespace

void StackTrace::Adopt(std::shared_ptr<const void> owner, std::span<const StackFrame* const> refs) {
    owner_ = std::move(owner);
    refs_ = refs;
}

__attribute__((noinline)) StackTrace StackTrace::Capture(std::size_t skip) {
    TraceSpan span("stack capture");
    auto& symboliser = Symboliser::Instance();
    // Before the unwind: what was learned of an unloaded library must not be taken for its
    // successor's.
    symboliser.Revalidate();
    Unwound unwound;
    LocalUnwind(unwound);
    // The first address is inside Capture itself.
    const std::span<const std::uintptr_t> addresses(unwound.addresses.data() + 1,
                                                    unwound.count > 1 ? unwound.count - 1 : 0);
    StackTrace trace;
    if (addresses.empty())
        return trace;
    thread_local RecentStacks recent;
    auto frames = recent.Find(symboliser.Serial(), addresses, skip);
    if (!frames) {
        frames = SymboliseAddresses(symboliser, addresses, skip);
        if (frames)
            recent.Keep(addresses, skip, frames);
    }
    if (frames) {
        const std::span<const StackFrame* const> refs = frames->refs;
        trace.Adopt(std::move(frames), refs);
    }
    return trace;
}

__attribute__((noinline)) StackAddresses StackTrace::CaptureAddresses() {
    auto& symboliser = Symboliser::Instance();
    symboliser.Revalidate();
    Unwound unwound;
    LocalUnwind(unwound);
    StackAddresses captured;
    // The first address is inside this function.
    if (unwound.count > 1)
        captured.addresses_.assign(
            unwound.addresses.begin() + 1,
            unwound.addresses.begin() + static_cast<std::ptrdiff_t>(unwound.count));
    return captured;
}

StackTrace StackAddresses::Resolve(std::size_t skip) const {
    TraceSpan span("stack symbols");
    auto& symboliser = Symboliser::Instance();
    symboliser.Revalidate();
    StackTrace trace;
    if (addresses_.empty())
        return trace;
    if (auto frames = SymboliseAddresses(symboliser, addresses_, skip)) {
        const std::span<const StackFrame* const> refs = frames->refs;
        trace.Adopt(std::move(frames), refs);
    }
    return trace;
}

__attribute__((noinline)) StackTrace::Unwinding StackTrace::CompareUnwinders() {
    auto& symboliser = Symboliser::Instance();
    symboliser.Revalidate();
    Unwinding result;
    Unwound unwound;
    // The first address of each is inside this function, at different places.
    LocalUnwind(unwound);
    if (unwound.count > 1)
        result.stepped.assign(
            unwound.addresses.begin() + 1,
            unwound.addresses.begin() + static_cast<std::ptrdiff_t>(unwound.count));
    RuntimeUnwind(unwound);
    if (unwound.count > 1)
        result.runtime.assign(
            unwound.addresses.begin() + 1,
            unwound.addresses.begin() + static_cast<std::ptrdiff_t>(unwound.count));
    return result;
}

StackTrace StackTrace::FromFrames(std::vector<StackFrame> frames) {
    struct Owned {
        std::vector<StackFrame> frames;
        std::vector<const StackFrame*> refs;
    };
    auto owned = std::make_shared<Owned>();
    owned->frames = std::move(frames);
    owned->refs.reserve(owned->frames.size());
    for (const StackFrame& frame : owned->frames)
        owned->refs.push_back(&frame);
    StackTrace trace;
    const std::span<const StackFrame* const> refs = owned->refs;
    trace.Adopt(std::move(owned), refs);
    return trace;
}

StackTrace::StackTrace(const StackTrace& other) : refs_(other.refs_), owner_(other.owner_) {}

StackTrace::StackTrace(StackTrace&& other) noexcept
    : refs_(std::move(other.refs_)),
      owner_(std::move(other.owner_)),
      copy_(other.copy_.load(std::memory_order_relaxed)) {
    // A trace being moved from is no other thread's to read: no locked exchange needed.
    other.copy_.store(nullptr, std::memory_order_relaxed);
    other.refs_ = {};
}

StackTrace& StackTrace::operator=(const StackTrace& other) {
    if (this != &other) {
        StackTrace copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StackTrace& StackTrace::operator=(StackTrace&& other) noexcept {
    if (this != &other) {
        refs_ = other.refs_;
        other.refs_ = {};
        owner_ = std::move(other.owner_);
        delete copy_.exchange(other.copy_.exchange(nullptr, std::memory_order_acq_rel),
                              std::memory_order_acq_rel);
    }
    return *this;
}

StackTrace::~StackTrace() {
    delete copy_.load(std::memory_order_acquire);
}

const std::vector<StackFrame>& StackTrace::frames() const {
    if (const auto* made = copy_.load(std::memory_order_acquire))
        return *made;
    auto fresh = std::make_unique<std::vector<StackFrame>>();
    fresh->reserve(refs_.size());
    for (const StackFrame* frame : refs_)
        fresh->push_back(*frame);
    const std::vector<StackFrame>* expected = nullptr;
    if (copy_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return *fresh.release();
    return *expected;  // another thread made it first
}

std::string StackTrace::ToString() const {
    std::string text;
    for (const StackFrame* frame : refs_) {
        if (!text.empty())
            text += '\n';
        if (frame->method.empty()) {
            text += "??";
        } else {
            if (!frame->declaringType.empty()) {
                text += frame->declaringType;
                text += "::";
            }
            text += frame->method;
            text += '(';
            for (std::size_t k = 0; k < frame->parameterTypes.size(); ++k) {
                if (k > 0)
                    text += ", ";
                text += frame->parameterTypes[k];
            }
            text += ')';
        }
        if (!frame->file.empty()) {
            text += " (at ";
            text += frame->file;
            text += ':';
            text += std::to_string(frame->line);
            text += ')';
        } else if (!frame->module.empty()) {
            text += " (in ";
            text += frame->module;
            text += ')';
        }
    }
    return text;
}

StackFrame StackTrace::ParseName(std::string_view demangled) {
    std::string text = Normalise(demangled);
    std::string_view s = text;
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view prefix : {"non-virtual thunk to ", "virtual thunk to ",
                                        "covariant return thunk to ", "transaction clone for "}) {
            if (s.starts_with(prefix)) {
                s.remove_prefix(prefix.size());
                stripped = true;
            }
        }
    }
    StackFrame frame;
    ParseFunction(Trim(s), frame, 0);
    // A coroutine's body is a function of its frame, "f(f(int)::_ZN1fEi.Frame*)"; it reads as
    // the coroutine itself, f(int).
    if (frame.parameterTypes.size() == 1 && frame.parameterTypes[0].ends_with(".Frame*")) {
        const std::string_view param = frame.parameterTypes[0];
        if (const auto scope = param.rfind("::_Z"); scope != std::string_view::npos) {
            StackFrame coroutine;
            ParseFunction(Trim(param.substr(0, scope)), coroutine, 0);
            if (coroutine.method == frame.method && coroutine.declaringType == frame.declaringType)
                frame.parameterTypes = std::move(coroutine.parameterTypes);
        }
    }
    return frame;
}

}  // namespace core
