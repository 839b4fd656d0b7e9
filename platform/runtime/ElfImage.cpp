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
    if (offset > total)
        return false;
    if (size != 0 && count > (total - offset) / size)
        return false;
    return true;
}

template <typename T>
T Read(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

}  // namespace

ElfImage ElfImage::Parse(std::span<const std::uint8_t> bytes) {
    const std::uint64_t total = bytes.size();
    if (total < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        throw BadImageError("not a module image: no ELF header (" + std::to_string(total) +
                            " bytes)");
    auto header = Read<Elf64_Ehdr>(bytes, 0);
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        throw BadImageError("not a module image: not a 64-bit little-endian ELF file");
    if (header.e_machine != kMachine)
        throw BadImageError("not a module image: built for machine " +
                            std::to_string(header.e_machine) + ", not this one");
    if (header.e_type != ET_DYN)
        throw BadImageError("not a module image: an ELF file but not a shared library");
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !Inside(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), total))
        throw BadImageError("truncated or corrupt module image: program headers lie outside " +
                            std::to_string(total) + " bytes");
    bool dynamic = false;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        auto ph = Read<Elf64_Phdr>(bytes, header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr));
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC)
            continue;
        if (!Inside(ph.p_offset, 1, ph.p_filesz, total))
            throw BadImageError("truncated module image: a segment ends past byte " +
                                std::to_string(total));
        dynamic = dynamic || ph.p_type == PT_DYNAMIC;
    }
    if (!dynamic)
        throw BadImageError("not a module image: no dynamic section");

    ElfImage image;
    if (header.e_shnum == 0)
        return image;
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        !Inside(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr), total))
        throw BadImageError("truncated module image: section headers lie outside " +
                            std::to_string(total) + " bytes");
    auto section = [&](std::uint32_t index) {
        return Read<Elf64_Shdr>(bytes, header.e_shoff + std::uint64_t{index} * sizeof(Elf64_Shdr));
    };
    if (header.e_shstrndx != SHN_UNDEF && header.e_shstrndx < header.e_shnum) {
        auto names = section(header.e_shstrndx);
        // Sections the loader never maps are not judged here: one out of bounds is left out.
        const bool usable =
            names.sh_type == SHT_STRTAB && Inside(names.sh_offset, 1, names.sh_size, total);
        const char* strings =
            usable ? reinterpret_cast<const char*>(bytes.data() + names.sh_offset) : nullptr;
        for (std::uint16_t i = 0; usable && i < header.e_shnum; ++i) {
            auto sh = section(i);
            if (sh.sh_type == SHT_NOBITS || sh.sh_name >= names.sh_size ||
                !Inside(sh.sh_offset, 1, sh.sh_size, total))
                continue;
            const std::size_t room = names.sh_size - sh.sh_name;
            const std::size_t length = strnlen(strings + sh.sh_name, room);
            if (length == room)
                continue;
            image.sections_.emplace_back(std::string(strings + sh.sh_name, length),
                                         bytes.subspan(sh.sh_offset, sh.sh_size));
        }
    }
    for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
        auto symtab = section(i);
        if (symtab.sh_type != SHT_DYNSYM)
            continue;
        if (symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_link >= header.e_shnum ||
            !Inside(symtab.sh_offset, 1, symtab.sh_size, total))
            throw BadImageError("corrupt module image: bad dynamic symbol table");
        auto strtab = section(symtab.sh_link);
        if (strtab.sh_type != SHT_STRTAB || !Inside(strtab.sh_offset, 1, strtab.sh_size, total))
            throw BadImageError("corrupt module image: bad dynamic string table");
        const char* strings = reinterpret_cast<const char*>(bytes.data() + strtab.sh_offset);
        const std::uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
        for (std::uint64_t s = 1; s < count; ++s) {
            auto sym = Read<Elf64_Sym>(bytes, symtab.sh_offset + s * sizeof(Elf64_Sym));
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0)
                continue;
            if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
                continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED)
                continue;
            if (sym.st_name >= strtab.sh_size)
                throw BadImageError("corrupt module image: a symbol name lies outside its table");
            const std::size_t room = strtab.sh_size - sym.st_name;
            const char* name = strings + sym.st_name;
            const std::size_t length = strnlen(name, room);
            if (length == room)
                throw BadImageError("corrupt module image: an unterminated symbol name");
            image.exports_.emplace_back(name, length);
        }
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
        auto text = [&](std::uint64_t at) {
            if (at >= strtab.sh_size)
                throw BadImageError("corrupt module image: a library name lies outside its table");
            const char* name = reinterpret_cast<const char*>(bytes.data() + strtab.sh_offset + at);
            const std::size_t room = strtab.sh_size - at;
            const std::size_t length = strnlen(name, room);
            if (length == room)
                throw BadImageError("corrupt module image: an unterminated library name");
            return std::string(name, length);
        };
        std::string runPath, rpath;
        const std::uint64_t count = dynamicSection.sh_size / sizeof(Elf64_Dyn);
        for (std::uint64_t d = 0; d < count; ++d) {
            auto entry = Read<Elf64_Dyn>(bytes, dynamicSection.sh_offset + d * sizeof(Elf64_Dyn));
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                image.needed_.push_back(text(entry.d_un.d_val));
            else if (entry.d_tag == DT_RUNPATH)
                runPath = text(entry.d_un.d_val);
            else if (entry.d_tag == DT_RPATH)
                rpath = text(entry.d_un.d_val);
        }
        std::string_view folders = runPath.empty() ? rpath : runPath;
        while (!folders.empty()) {
            const std::size_t colon = folders.find(':');
            if (std::string_view folder = folders.substr(0, colon); !folder.empty())
                image.runPath_.emplace_back(folder);
            folders =
                colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        }
        break;
    }
    std::sort(image.exports_.begin(), image.exports_.end());
    image.exports_.erase(std::unique(image.exports_.begin(), image.exports_.end()),
                         image.exports_.end());
    return image;
}

std::optional<std::span<const std::uint8_t>> ElfImage::Section(std::string_view name) const {
    for (const auto& [sectionName, sectionBytes] : sections_)
        if (sectionName == name)
            return sectionBytes;
    return std::nullopt;
}

bool ElfImage::Exports(std::string_view name) const {
    return std::binary_search(
        exports_.begin(), exports_.end(), name,
        [](const auto& a, const auto& b) { return std::string_view(a) < std::string_view(b); });
}

}  // namespace runtime
