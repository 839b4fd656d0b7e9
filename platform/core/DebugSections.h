// core::detail::FindDebugSections: the bytes of named sections of an ELF file, for the readers
// that walk debug information themselves instead of through libdw (private to core).
//
// Each wanted name gets its section's bytes as libelf holds them, or stays empty when the file
// has no section of that name. False when the section headers cannot be read, when a wanted
// section is compressed or holds no bytes in the file, or when the file has old-style
// compressed (".zdebug") sections: libdw inflates those, so the caller asks libdw instead.
//
//   std::span<const std::uint8_t> info, abbrev;
//   if (!FindDebugSections(elf, {{".debug_info", &info}, {".debug_abbrev", &abbrev}})) ...
#pragma once

#include <gelf.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace core::detail {

struct WantedSection {
    std::string_view name;
    std::span<const std::uint8_t>* bytes;
};

inline bool FindDebugSections(Elf* elf, std::initializer_list<WantedSection> wanted) {
    std::size_t names = 0;
    if (elf == nullptr || elf_getshdrstrndx(elf, &names) != 0)
        return false;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr)
            continue;
        const char* name = elf_strptr(elf, names, header.sh_name);
        if (name == nullptr)
            continue;
        const std::string_view section = name;
        if (section.starts_with(".zdebug"))
            return false;
        for (const WantedSection& want : wanted) {
            if (section != want.name)
                continue;
            if ((header.sh_flags & SHF_COMPRESSED) != 0 || header.sh_type == SHT_NOBITS)
                return false;
            Elf_Data* data = elf_getdata(scn, nullptr);
            if (data == nullptr || data->d_buf == nullptr)
                return false;
            *want.bytes = {static_cast<const std::uint8_t*>(data->d_buf), data->d_size};
        }
    }
    return true;
}

}  // namespace core::detail
