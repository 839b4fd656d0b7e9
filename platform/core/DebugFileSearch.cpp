#include "core/DebugFileSearch.h"

#include <dwarf.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "core/DebugInfo.h"

namespace core::detail {
namespace {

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
        const int fd = module.debug->empty() || !module.DebugBytesAllowed()
                           ? -1
                           : DebugFileSearch::MemoryFile(*module.debug);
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

}  // namespace

const Dwfl_Callbacks* DebugFileSearch::Callbacks() {
    return &kCallbacks;
}

bool DebugFileSearch::NamesOnly(const Dwfl_Module* mod) {
    return gNamesOnly.contains(mod);
}

void DebugFileSearch::SessionEnd::operator()(Dwfl* dwfl) const {
    dwfl_getmodules(dwfl, ForgetNamesOnly, nullptr, 0);
    dwfl_end(dwfl);
}

// A sealed copy of bytes that libdw reads as a file and closes when done with it.
int DebugFileSearch::MemoryFile(std::span<const std::uint8_t> bytes) {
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

}  // namespace core::detail
