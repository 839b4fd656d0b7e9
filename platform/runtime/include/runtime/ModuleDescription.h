// runtime::ModuleDescription: a module's name, version and type declarations, and their
// serialised form.
//
// The form is little-endian: a 48-byte header (magic "AOTM", format version 1, name and
// version as string references, then count and offset of the type table and of the field
// table, and offset and size of the string section), type records of 40 bytes (namespace,
// name, base type: string references; first field, field count, hook index or ~0), field
// records of 20 bytes (name, type name: string references; flags 1 = static, 2 = public).
// A string reference is an offset into the string section and a length.
//
// Parse checks the structure (every table, reference and hook index inside its bounds) and
// throws BadImageError otherwise; it does not judge the declarations themselves (an empty
// name, a base type that does not exist), which reflection reports as TypeLoadError when the
// type is asked for. Thread-safe: a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace runtime {

struct FieldDescription {
    std::string name;
    std::string typeName;
    bool isStatic = false;
    bool isPublic = false;
};

struct TypeDescription {
    std::string nameSpace;
    std::string name;
    std::string baseType;  // full name of a type of the same module; "" for none
    std::vector<FieldDescription> fields;
    std::optional<std::uint32_t> hook;  // index of its TypeHooks: a component type
};

struct ModuleDescription {
    // The ELF section in which the build stores a module's description beside its code
    // (`aot-pack describe`), so tools read its types without loading it. Not loaded at run time.
    static constexpr const char* kSection = ".aot_description";
    static constexpr std::uint32_t kMagic = 0x4D544F41;  // "AOTM"
    static constexpr std::uint32_t kFormatVersion = 1;

    std::string name;
    std::string version;
    std::vector<TypeDescription> types;

    // `hookCount` is the number of hooks the manifest carries beside the bytes.
    static ModuleDescription Parse(std::span<const std::uint8_t> bytes, std::size_t hookCount);
    std::vector<std::uint8_t> Serialize() const;
};

}  // namespace runtime
