/*
 * Reads just enough of an ELF shared library held in memory to list its exported symbols, the
 * libraries it needs and its run path, and to find a section by name. Parse does the judging: it
 * checks headers, loadable segments and the two dynamic tables, throws BadImageError on the first
 * fault, and keeps what it accepts as offsets and counts. The other methods walk those offsets
 * again on every call, through ForEachExport and ForEachDynamicText, and cache nothing. The image
 * holds a view of the caller's bytes and not a copy, so the bytes must outlive it and stay in
 * place.
 */
#include "runtime/ElfImage.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "unsupported machine"
#endif

// True when [offset, offset + count * size) lies inside `total`, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t total) {
    // This test comes first so that total - offset below cannot wrap around.
    if (offset > total)
        return false;
    // Dividing the room left avoids a product that could overflow. With total 100, offset 40 and
    // size 24, 60 / 24 gives 2, so a count of 2 fits and 3 is refused. A size of 0 fits at any
    // offset up to total.
    if (size != 0 && count > (total - offset) / size)
        return false;
    return true;
}

template <typename T>
T Read(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    // Copied out rather than cast in place, since offsets taken from a file need not be aligned
    // for T. Nothing is checked here: the caller must already know that the whole T lies inside
    // the bytes.
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The name at `at` of a string table already checked to lie inside the bytes; nothing when it
// starts outside the table or runs to its end unterminated.
std::optional<std::string_view> TableText(std::span<const std::uint8_t> bytes,
                                          std::uint64_t tableOffset, std::uint64_t tableSize,
                                          std::uint64_t at) {
    if (at >= tableSize)
        return std::nullopt;
    const char* text = reinterpret_cast<const char*>(bytes.data() + tableOffset + at);
    // At least 1, because of the test above. In a table of 8 bytes, a name at 5 has room 3: "ab"
    // with its zero byte gives length 2 and is accepted, while three nonzero bytes give length 3,
    // equal to the room, and are refused.
    const std::size_t room = tableSize - at;
    const std::size_t length = strnlen(text, room);
    if (length == room)
        return std::nullopt;
    return std::string_view(text, length);
}

// Whether a dynamic symbol is one the library exports.
bool IsExport(const Elf64_Sym& sym) {
    // An undefined section index marks an import, and local, hidden or internal symbols cannot be
    // bound from outside the library, so none of these count.
    const unsigned bind = ELF64_ST_BIND(sym.st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
    return sym.st_shndx != SHN_UNDEF && sym.st_name != 0 &&
           (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
           (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

}  // namespace

ElfImage ElfImage::Parse(std::span<const std::uint8_t> bytes) {
    const std::uint64_t total = bytes.size();
    // The size is tested before the magic bytes, so neither the comparison nor the header read
    // below can run past a short input.
    if (total < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        throw BadImageError("not a module image: no ELF header (" + std::to_string(total) +
                            " bytes)");
    auto header = Read<Elf64_Ehdr>(bytes, 0);
    // Read copies fields in the machine's own byte order, so class and byte order must be settled
    // before any wider header field is believed.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw BadImageError("not a module image: not a 64-bit little-endian ELF file");
    if (header.e_machine != kMachine)
        throw BadImageError("not a module image: built for machine " +
                            std::to_string(header.e_machine) + ", not this one");
    if (header.e_type != ET_DYN)
        throw BadImageError("not a module image: an ELF file but not a shared library");
    // The loop below steps by sizeof(Elf64_Phdr), so a file declaring another entry size would be
    // read at the wrong places.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !Inside(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), total))
        throw BadImageError("truncated or corrupt module image: program headers lie outside " +
                            std::to_string(total) + " bytes");
    bool dynamic = false;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        auto ph = Read<Elf64_Phdr>(bytes, header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr));
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC)
            continue;
        // Judged by the size in the file and not the size in memory, which may be larger: the
        // loader fills that rest with zeros and it has no bytes here.
        if (!Inside(ph.p_offset, 1, ph.p_filesz, total))
            throw BadImageError("truncated module image: a segment ends past byte " +
                                std::to_string(total));
        dynamic = dynamic || ph.p_type == PT_DYNAMIC;
    }
    if (!dynamic)
        throw BadImageError("not a module image: no dynamic section");

    ElfImage image;
    image.bytes_ = bytes;
    // An image without section headers is still accepted, but the tables below are found only
    // through sections, so it returns with none of them recorded.
    if (header.e_shnum == 0)
        return image;
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        !Inside(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr), total))
        throw BadImageError("truncated module image: section headers lie outside " +
                            std::to_string(total) + " bytes");
    image.sectionsAt_ = header.e_shoff;
    image.sectionCount_ = header.e_shnum;
    image.sectionNames_ = header.e_shstrndx;
    // Does not check its index; callers must keep it below e_shnum, which is why each sh_link is
    // compared before it is followed.
    auto section = [&](std::uint32_t index) {
        return Read<Elf64_Shdr>(bytes, header.e_shoff + std::uint64_t{index} * sizeof(Elf64_Shdr));
    };
    // Only the tables are judged here; the views read them again without a check that can fail.
    for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
        auto symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        // The three tests guard what follows: the entry size the loop steps by, the link to the
        // string table, and the extent of the table itself.
        if (symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_link >= header.e_shnum ||
            !Inside(symtab.sh_offset, 1, symtab.sh_size, total))
            throw BadImageError("corrupt module image: bad dynamic symbol table");
        auto strtab = section(symtab.sh_link);
        if (strtab.sh_type != SHT_STRTAB || !Inside(strtab.sh_offset, 1, strtab.sh_size, total))
            throw BadImageError("corrupt module image: bad dynamic string table");
        // The division drops a partial entry at the end: 50 bytes hold two whole symbols of 24
        // bytes, and the last 2 bytes are never read.
        const Table symbols{symtab.sh_offset, symtab.sh_size / sizeof(Elf64_Sym), strtab.sh_offset,
                            strtab.sh_size};
        // Entry 0 is the reserved null symbol. An empty table has count 0 and skips the loop.
        for (std::uint64_t s = 1; s < symbols.count; ++s) {
            auto sym = Read<Elf64_Sym>(bytes, symbols.at + s * sizeof(Elf64_Sym));
            if (!IsExport(sym))
                continue;
            // TableText would refuse this case too; testing it first only lets the message tell a
            // bad offset from a missing terminator.
            if (sym.st_name >= strtab.sh_size)
                throw BadImageError("corrupt module image: a symbol name lies outside its table");
            if (!TableText(bytes, strtab.sh_offset, strtab.sh_size, sym.st_name))
                throw BadImageError("corrupt module image: an unterminated symbol name");
        }
        // Recorded only once every exported name has passed. The first dynamic symbol table found
        // is the one used, and later ones are not looked at.
        image.symbols_ = symbols;
        break;
    }
    for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
        auto dynamicSection = section(i);
        if (dynamicSection.sh_type != SHT_DYNAMIC)
            continue;
        if (dynamicSection.sh_entsize != sizeof(Elf64_Dyn) ||
            dynamicSection.sh_link >= header.e_shnum ||
            !Inside(dynamicSection.sh_offset, 1, dynamicSection.sh_size, total))
            throw BadImageError("corrupt module image: bad dynamic section");
        auto strtab = section(dynamicSection.sh_link);
        if (strtab.sh_type != SHT_STRTAB || !Inside(strtab.sh_offset, 1, strtab.sh_size, total))
            throw BadImageError("corrupt module image: bad dynamic string table");
        const Table entries{dynamicSection.sh_offset, dynamicSection.sh_size / sizeof(Elf64_Dyn),
                            strtab.sh_offset, strtab.sh_size};
        // The entries are passed in because dynamic_ is not set until they have all been accepted.
        // The walk reads through image.bytes_, which therefore had to be set before this point.
        image.ForEachDynamicText(entries, [&](std::int64_t, std::optional<std::string_view> text,
                                              std::uint64_t at) {
            if (at >= strtab.sh_size)
                throw BadImageError("corrupt module image: a library name lies outside its table");
            if (!text)
                throw BadImageError("corrupt module image: an unterminated library name");
        });
        image.dynamic_ = entries;
        break;
    }
    return image;
}

template <typename Visit>
void ElfImage::ForEachExport(Visit&& visit) const {
    // Starts past the null symbol, as Parse does, and visits names in table order, repeats
    // included.
    for (std::uint64_t s = 1; s < symbols_.count; ++s) {
        auto sym = Read<Elf64_Sym>(bytes_, symbols_.at + s * sizeof(Elf64_Sym));
        if (!IsExport(sym))
            continue;
        // Judged by Parse; bytes changed since read as no name rather than past the table.
        if (auto name = TableText(bytes_, symbols_.textAt, symbols_.textSize, sym.st_name))
            visit(*name);
    }
}

template <typename Visit>
void ElfImage::ForEachDynamicText(const Table& entries, Visit&& visit) const {
    for (std::uint64_t d = 0; d < entries.count; ++d) {
        auto entry = Read<Elf64_Dyn>(bytes_, entries.at + d * sizeof(Elf64_Dyn));
        // DT_NULL ends the list; entries after it are padding, even when the section's size covers
        // them.
        if (entry.d_tag == DT_NULL)
            break;
        // For these tags the value is an offset into the string table. It is handed on beside the
        // text so that Parse can tell an offset outside the table from an unterminated name.
        if (entry.d_tag == DT_NEEDED || entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH)
            visit(entry.d_tag,
                  TableText(bytes_, entries.textAt, entries.textSize, entry.d_un.d_val),
                  entry.d_un.d_val);
    }
}

// Sorting brings equal names together so that unique can drop the repeats, as when one name is
// exported under several versions. The result owns its strings and no longer depends on the
// image's bytes.
std::vector<std::string> ElfImage::exportedSymbols() const {
    std::vector<std::string_view> names;
    ForEachExport([&](std::string_view name) { names.push_back(name); });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return {names.begin(), names.end()};
}

bool ElfImage::Exports(std::string_view name) const {
    bool found = false;
    // The walk cannot be stopped early, so each call costs a pass over the whole symbol table,
    // found or not.
    ForEachExport([&](std::string_view exported) { found = found || exported == name; });
    return found;
}

std::vector<std::string> ElfImage::neededLibraries() const {
    std::vector<std::string> needed;
    ForEachDynamicText(dynamic_,
                       [&](std::int64_t tag, std::optional<std::string_view> text, std::uint64_t) {
                           if (tag == DT_NEEDED && text)
                               needed.emplace_back(*text);
                       });
    return needed;
}

std::vector<std::string> ElfImage::runPath() const {
    // DT_RUNPATH takes precedence and DT_RPATH is used only when the former is absent or empty. If
    // a tag is repeated, its last readable entry wins.
    std::string_view runPath, rpath;
    ForEachDynamicText(dynamic_,
                       [&](std::int64_t tag, std::optional<std::string_view> text, std::uint64_t) {
                           if (tag == DT_RUNPATH && text)
                               runPath = *text;
                           else if (tag == DT_RPATH && text)
                               rpath = *text;
                       });
    std::vector<std::string> folders;
    std::string_view rest = runPath.empty() ? rpath : runPath;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // Empty parts are dropped: "/a::/b" yields "/a" and "/b". Folders are returned as written,
        // so a token such as $ORIGIN is left for the caller to expand.
        if (std::string_view folder = rest.substr(0, colon); !folder.empty())
            folders.emplace_back(folder);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
}

std::optional<std::span<const std::uint8_t>> ElfImage::Section(std::string_view name) const {
    const std::uint64_t total = bytes_.size();
    // Without section headers, or without a usable index of the section that holds the names, no
    // section can be matched.
    if (sectionCount_ == 0 || sectionNames_ == SHN_UNDEF || sectionNames_ >= sectionCount_)
        return std::nullopt;
    auto section = [&](std::uint32_t index) {
        return Read<Elf64_Shdr>(bytes_, sectionsAt_ + std::uint64_t{index} * sizeof(Elf64_Shdr));
    };
    // Sections the loader never maps are not judged: one out of bounds is left out.
    auto names = section(sectionNames_);
    if (names.sh_type != SHT_STRTAB || !Inside(names.sh_offset, 1, names.sh_size, total))
        return std::nullopt;
    for (std::uint32_t i = 0; i < sectionCount_; ++i) {
        auto sh = section(i);
        // A NOBITS section takes up no bytes in the file, so its offset and size describe nothing
        // that could be returned.
        if (sh.sh_type == SHT_NOBITS || !Inside(sh.sh_offset, 1, sh.sh_size, total))
            continue;
        // An unreadable name comes back as nothing, which never equals the name sought, so that
        // section is passed over. The first match wins, and the span returned points into the
        // image's bytes.
        if (TableText(bytes_, names.sh_offset, names.sh_size, sh.sh_name) == name)
            return bytes_.subspan(sh.sh_offset, sh.sh_size);
    }
    return std::nullopt;
}

}  // namespace runtime
