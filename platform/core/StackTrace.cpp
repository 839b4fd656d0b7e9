#include "core/StackTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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
        const int fd = module.debug->empty() ? -1 : MemfdWith(*module.debug);
        if (fd >= 0 && !buildId.empty() && BuildIdOf(fd) != buildId) {
            close(fd);
            return -1;
        }
        return fd;
    }
    if (!buildId.empty()) {
        const int fd = dwfl_build_id_find_debuginfo(mod, userdata, modname, base, fileName,
                                                    debuglink, crc, debugName);
        if (fd >= 0)
            return fd;
    }
    return OpenDebugLink(buildId, fileName, debuglink, crc, debugName);
}

char* gDebuginfoPath = nullptr;
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = FindDebuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = &gDebuginfoPath,
};

struct DwflDeleter {
    void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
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

// ---------------------------------------------------------------------------------------------
// Unwinding by cached steps.
//
// libgcc interprets a frame's .eh_frame program on every unwind. Almost every row it arrives at
// has one of a few forms: the CFA is rsp or rbp plus an offset, the return address and rbp are
// saved at offsets from the CFA (or rbp is left as it was), and the caller's rsp is the CFA.
// Such a row is kept per address as a step, and a capture whose every frame has one walks them
// with the same arithmetic libgcc would do. A row of any other form, a signal frame, code with
// no .eh_frame in a file of the same build as the one loaded, or a read that would leave the
// thread's stack: no step, and the capture unwinds with libgcc instead.

struct Step {
    enum class Kind : std::uint8_t { None, Call, Outermost };
    Kind kind = Kind::None;
    bool cfaFromRbp = false;
    bool rbpSaved = false;
    std::int32_t cfaOffset = 0;
    std::int32_t raOffset = 0;
    std::int32_t rbpOffset = 0;
};

// DWARF register numbers of x86-64.
constexpr unsigned kRbp = 6, kRsp = 7, kReturnAddress = 16;

bool FitsInt32(std::int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// "DW_OP_call_frame_cfa [DW_OP_plus_uconst n]": where a register is saved.
bool SavedAtCfaOffset(const Dwarf_Op* ops, std::size_t nops, std::int32_t& offset) {
    if (ops == nullptr || nops == 0 || nops > 2 || ops[0].atom != DW_OP_call_frame_cfa)
        return false;
    std::int64_t value = 0;
    if (nops == 2) {
        if (ops[1].atom != DW_OP_plus_uconst)
            return false;
        value = static_cast<std::int64_t>(ops[1].number);
    }
    if (!FitsInt32(value))
        return false;
    offset = static_cast<std::int32_t>(value);
    return true;
}

Step StepOf(Dwarf_Frame* frame) {
    bool signal = false;
    if (dwarf_frame_info(frame, nullptr, nullptr, &signal) != static_cast<int>(kReturnAddress) ||
        signal)
        return {};
    Step step;
    Dwarf_Op* ops = nullptr;
    std::size_t nops = 0;
    if (dwarf_frame_cfa(frame, &ops, &nops) != 0 || nops != 1)
        return {};
    std::uint64_t reg = 0;
    std::int64_t offset = 0;
    if (ops[0].atom == DW_OP_bregx) {
        reg = ops[0].number;
        offset = static_cast<std::int64_t>(ops[0].number2);
    } else if (ops[0].atom >= DW_OP_breg0 && ops[0].atom <= DW_OP_breg31) {
        reg = ops[0].atom - DW_OP_breg0;
        offset = static_cast<std::int64_t>(ops[0].number);
    } else {
        return {};
    }
    if ((reg != kRsp && reg != kRbp) || !FitsInt32(offset))
        return {};
    step.cfaFromRbp = reg == kRbp;
    step.cfaOffset = static_cast<std::int32_t>(offset);

    Dwarf_Op mem[3];
    // The caller's rsp is the CFA: the ABI's rule ("val_offset 0"), or no rule at all.
    if (dwarf_frame_register(frame, kRsp, mem, &ops, &nops) != 0)
        return {};
    const bool rspIsCfa =
        (nops == 0 && ops == mem) ||
        (nops == 2 && ops[0].atom == DW_OP_call_frame_cfa && ops[1].atom == DW_OP_stack_value);
    if (!rspIsCfa)
        return {};
    if (dwarf_frame_register(frame, kRbp, mem, &ops, &nops) != 0)
        return {};
    if (nops == 0 && ops == nullptr) {
        step.rbpSaved = false;  // same value
    } else if (SavedAtCfaOffset(ops, nops, step.rbpOffset)) {
        step.rbpSaved = true;
    } else {
        return {};
    }
    if (dwarf_frame_register(frame, kReturnAddress, mem, &ops, &nops) != 0)
        return {};
    if (nops == 0 && ops == mem) {
        step.kind = Step::Kind::Outermost;  // "undefined": the thread's first frame
        return step;
    }
    if (!SavedAtCfaOffset(ops, nops, step.raOffset))
        return {};
    step.kind = Step::Kind::Call;
    return step;
}

struct LoadedBuildId {
    std::uintptr_t address = 0;
    bool found = false;
    std::string id;
};

// The GNU build ID in the notes of the loaded object that holds `address`, as mapped.
int FindLoadedBuildId(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<LoadedBuildId*>(data);
    auto loaded = [&](std::uintptr_t from, std::uintptr_t to) {
        for (int k = 0; k < info->dlpi_phnum; ++k) {
            const auto& ph = info->dlpi_phdr[k];
            const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
            if (ph.p_type == PT_LOAD && from >= start && to <= start + ph.p_memsz && from <= to)
                return true;
        }
        return false;
    };
    if (!loaded(search->address, search->address + 1))
        return 0;
    search->found = true;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const auto& ph = info->dlpi_phdr[k];
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type != PT_NOTE || !loaded(start, start + ph.p_memsz))
            continue;
        const std::size_t align = ph.p_align == 8 ? 8 : 4;
        auto pad = [align](std::size_t n) { return (n + align - 1) / align * align; };
        const auto* notes = reinterpret_cast<const unsigned char*>(start);
        std::size_t at = 0;
        while (ph.p_memsz - at >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) note;
            std::memcpy(&note, notes + at, sizeof note);
            const std::size_t name = at + sizeof note;
            const std::size_t desc = name + pad(note.n_namesz);
            if (desc > ph.p_memsz || note.n_descsz > ph.p_memsz - desc)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(notes + name, "GNU", 4) == 0) {
                search->id.assign(reinterpret_cast<const char*>(notes + desc), note.n_descsz);
                return 1;
            }
            at = desc + pad(note.n_descsz);
        }
    }
    return 1;
}

// The bounds of the calling thread's stack; {0, 0} when they cannot be had.
std::pair<std::uintptr_t, std::uintptr_t> StackBounds() {
    thread_local const std::pair<std::uintptr_t, std::uintptr_t> bounds = [] {
        std::pair<std::uintptr_t, std::uintptr_t> found{0, 0};
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return found;
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr)
            found = {reinterpret_cast<std::uintptr_t>(low),
                     reinterpret_cast<std::uintptr_t>(low) + size};
        pthread_attr_destroy(&attr);
        return found;
    }();
    return bounds;
}

// A saved slot of a frame above the caller's, read directly: it is no variable of this
// program, so the address sanitiser has nothing to say about it.
__attribute__((no_sanitize("address"))) std::uintptr_t LoadSlot(std::uintptr_t at) {
    return *reinterpret_cast<const volatile std::uintptr_t*>(at);
}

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
};

// Owns two libdw sessions: one for the objects loaded from files, which only grows as
// libraries appear (and starts over when one is unloaded), and one for the modules registered
// with core::DebugInfo, rebuilt whenever a registration changes so that a module load does not
// throw away the DWARF already read from the files. Every member is guarded by mutex_ except the
// cache, which has its own reader-writer lock so that hits never wait for a symbol search.
class Symboliser {
  public:
    static Symboliser& Instance() {
        // Leaked on purpose: errors thrown from static destructors still capture their stack.
        static Symboliser* instance = new Symboliser;
        return *instance;
    }

    // Unwinds from the frame at `pc` (an exact address, not a return address), whose rsp and
    // rbp are given, collecting what CollectFrame would: the first address, then each return
    // address less one. False where a step is missing; `out` then holds a part.
    bool Walk(std::uintptr_t pc, std::uintptr_t sp, std::uintptr_t fp, Unwound& out) {
        const auto bounds = StackBounds();
        // Plain locals: clang 14 does not let a lambda capture a structured binding.
        const std::uintptr_t low = bounds.first, top = bounds.second;
        if (top == 0 || sp < low || sp >= top)
            return false;
        const std::uintptr_t floor = sp;
        auto readable = [&](std::uintptr_t at) {
            return at % sizeof(std::uintptr_t) == 0 && at >= floor &&
                   at <= top - sizeof(std::uintptr_t);
        };
        out.count = 0;
        out.addresses[out.count++] = pc;
        std::uintptr_t row = pc;
        std::shared_lock lock(stepsMutex_);
        for (;;) {
            Step step;
            if (auto it = steps_.find(row); it != steps_.end()) {
                step = it->second;
            } else {
                lock.unlock();
                step = LearnStep(row);
                lock.lock();
            }
            if (step.kind == Step::Kind::None)
                return false;
            if (step.kind == Step::Kind::Outermost)
                return true;
            const std::uintptr_t base = step.cfaFromRbp ? fp : sp;
            const std::uintptr_t cfa =
                base + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(step.cfaOffset));
            const std::uintptr_t raAt =
                cfa + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(step.raOffset));
            if (cfa <= sp || cfa > top || !readable(raAt))
                return false;
            const std::uintptr_t ra = LoadSlot(raAt);
            if (step.rbpSaved) {
                const std::uintptr_t fpAt =
                    cfa + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(step.rbpOffset));
                if (!readable(fpAt))
                    return false;
                fp = LoadSlot(fpAt);
            }
            sp = cfa;
            if (ra == 0)
                return true;
            out.addresses[out.count++] = ra - 1;
            if (out.count == kMaxFrames)
                return true;
            row = ra - 1;
        }
    }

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
            std::unique_lock stepsLock(stepsMutex_);
            steps_.clear();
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
        registeredDwfl_.reset();
        seenSubs_.store(counters.subs, std::memory_order_relaxed);
        seenGeneration_.store(generation, std::memory_order_relaxed);
    }

  private:
    // The step of the .eh_frame row at `row`, kept for the next walk.
    Step LearnStep(std::uintptr_t row) {
        std::lock_guard lock(mutex_);
        if (!files_ ||
            (dwfl_addrmodule(files_.get(), row) == nullptr && LoaderCounters().adds != filesAdds_))
            ReportFiles();
        Step step;
        if (Dwfl_Module* mod = files_ ? dwfl_addrmodule(files_.get(), row) : nullptr) {
            // The file must be the build that is loaded: its rows describe the code that runs.
            const unsigned char* bits = nullptr;
            GElf_Addr bitsAddress = 0;
            const int length = dwfl_module_build_id(mod, &bits, &bitsAddress);
            LoadedBuildId loaded;
            loaded.address = row;
            dl_iterate_phdr(FindLoadedBuildId, &loaded);
            Dwarf_Addr bias = 0;
            Dwarf_CFI* cfi = nullptr;
            if (length > 0 && loaded.found &&
                loaded.id == std::string_view(reinterpret_cast<const char*>(bits),
                                              static_cast<std::size_t>(length)))
                cfi = dwfl_module_eh_cfi(mod, &bias);
            Dwarf_Frame* frame = nullptr;
            if (cfi != nullptr && dwarf_cfi_addrframe(cfi, row - bias, &frame) == 0) {
                step = StepOf(frame);
                std::free(frame);
            }
        }
        std::unique_lock stepsLock(stepsMutex_);
        steps_.emplace(row, step);
        return step;
    }

    Resolved Symbolise(std::uintptr_t address) {
        if (!registeredDwfl_ || registeredGeneration_ != DebugInfo::Generation())
            ReportRegistered();
        if (registeredDwfl_) {
            if (Dwfl_Module* mod = dwfl_addrmodule(registeredDwfl_.get(), address))
                return {Source::Registered, FromModule(mod, address)};
        }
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

    void ReportRegistered() {
        registeredGeneration_ = DebugInfo::Generation();
        registeredDwfl_.reset(dwfl_begin(&kCallbacks));
        registered_.clear();
        if (!registeredDwfl_)
            return;
        dwfl_report_begin(registeredDwfl_.get());
        for (auto& module : DebugInfo::All()) {
            int fd = MemfdWith(*module.image);
            if (fd < 0)
                continue;
            auto owned = std::make_unique<DebugInfo::Module>(std::move(module));
            Dwfl_Module* mod = dwfl_report_elf(registeredDwfl_.get(), owned->name.c_str(),
                                               owned->name.c_str(), fd, owned->loadBias, true);
            if (mod == nullptr) {
                close(fd);
                continue;
            }
            void** userdata = nullptr;
            dwfl_module_info(mod, &userdata, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (userdata)
                *userdata = owned.get();
            registered_.push_back(std::move(owned));
        }
        dwfl_report_end(registeredDwfl_.get(), nullptr, nullptr);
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
        if (Dwfl_Line* line = dwfl_module_getsrc(mod, address)) {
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
        Dwarf_Die* cu = dwfl_module_addrdie(mod, address, &bias);
        Dwarf_Die* scopes = nullptr;
        const int count = cu ? dwarf_getscopes(cu, address - bias, &scopes) : 0;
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
    std::unique_ptr<Dwfl, DwflDeleter> registeredDwfl_;
    std::vector<std::unique_ptr<DebugInfo::Module>> registered_;  // its modules' userdata
    std::uint64_t registeredGeneration_ = 0;
    std::atomic<unsigned long long> seenSubs_{0};
    std::atomic<std::uint64_t> seenGeneration_{0};

    std::shared_mutex cacheMutex_;
    std::shared_ptr<Epoch> epoch_ = std::make_shared<Epoch>();

    std::shared_mutex stepsMutex_;
    std::unordered_map<std::uintptr_t, Step> steps_;  // by the address of the row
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

// Walks by cached steps from the function this is inlined into, with its own pc, rsp and rbp.
__attribute__((always_inline)) inline bool WalkHere(Symboliser& symboliser, Unwound& unwound) {
#if defined(__x86_64__)
    std::uintptr_t fp = 0, sp = 0, pc = 0;
    asm volatile("movq %%rbp, %0\n\tmovq %%rsp, %1\n\tleaq 0(%%rip), %2"
                 : "=&r"(fp), "=&r"(sp), "=&r"(pc));
    return symboliser.Walk(pc, sp, fp, unwound);
#else
    return false;
#endif
}

// libgcc's unwind, from the function this is inlined into.
__attribute__((always_inline)) inline void RuntimeUnwind(Unwound& unwound) {
    unwound.count = 0;
    _Unwind_Backtrace(CollectFrame, &unwound);
}

}  // namespace

namespace {

// The frames of `addresses` (return addresses, innermost first), less the first `skip` the
// caller sees.
void SymboliseAddresses(Symboliser& symboliser, std::span<const std::uintptr_t> addresses,
                        std::size_t skip, std::vector<const StackFrame*>& refs,
                        std::shared_ptr<const void>& owner) {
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
        return;
    // The frames skipped are the ones the caller sees, so a function inlined into its caller
    // counts as one of them.
    refs.reserve(total - skip);
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        for (const StackFrame& frame : resolved[k]->frames) {
            if (skip > 0) {
                --skip;
                continue;
            }
            refs.push_back(&frame);
        }
    }
    owner = std::move(epoch);
}

}  // namespace

__attribute__((noinline)) StackTrace StackTrace::Capture(std::size_t skip) {
    TraceSpan span("stack capture");
    auto& symboliser = Symboliser::Instance();
    // Before the walk: the steps of an unloaded library must not be taken for its successor's.
    symboliser.Revalidate();
    Unwound unwound;
    if (!WalkHere(symboliser, unwound))
        RuntimeUnwind(unwound);
    if (unwound.count < 2)
        return {};
    // The first address is inside Capture itself.
    const std::span<const std::uintptr_t> addresses(unwound.addresses.data() + 1,
                                                    unwound.count - 1);
    StackTrace trace;
    SymboliseAddresses(symboliser, addresses, skip, trace.refs_, trace.owner_);
    return trace;
}

__attribute__((noinline)) StackAddresses StackTrace::CaptureAddresses() {
    auto& symboliser = Symboliser::Instance();
    symboliser.Revalidate();
    Unwound unwound;
    if (!WalkHere(symboliser, unwound))
        RuntimeUnwind(unwound);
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
    if (!addresses_.empty())
        SymboliseAddresses(symboliser, addresses_, skip, trace.refs_, trace.owner_);
    return trace;
}

__attribute__((noinline)) StackTrace::Unwinding StackTrace::CompareUnwinders() {
    auto& symboliser = Symboliser::Instance();
    symboliser.Revalidate();
    Unwinding result;
    Unwound unwound;
    // The first address of each is inside this function, at different places.
    if (WalkHere(symboliser, unwound) && unwound.count > 1)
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
    StackTrace trace;
    auto owned = std::make_shared<const std::vector<StackFrame>>(std::move(frames));
    trace.refs_.reserve(owned->size());
    for (const StackFrame& frame : *owned)
        trace.refs_.push_back(&frame);
    trace.owner_ = std::move(owned);
    return trace;
}

StackTrace::StackTrace(const StackTrace& other) : refs_(other.refs_), owner_(other.owner_) {}

StackTrace::StackTrace(StackTrace&& other) noexcept
    : refs_(std::move(other.refs_)),
      owner_(std::move(other.owner_)),
      copy_(other.copy_.exchange(nullptr, std::memory_order_acq_rel)) {
    other.refs_.clear();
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
        refs_ = std::move(other.refs_);
        other.refs_.clear();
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
