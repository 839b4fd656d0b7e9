#include "runtime/ModuleDescription.h"

#include <cstring>
#include <map>

#include "runtime/RuntimeError.h"

namespace runtime {
namespace {

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kTypeSize = 40;
constexpr std::size_t kFieldSize = 20;
constexpr std::uint32_t kNoHook = 0xFFFFFFFF;
constexpr std::uint32_t kStatic = 1;
constexpr std::uint32_t kPublic = 2;

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t U32(std::uint64_t offset) const {
        if (offset + 4 > bytes_.size())
            Fail("a read past the end");
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | bytes_[offset + i];
        return v;
    }
    void Table(std::uint64_t offset, std::uint64_t count, std::uint64_t size,
               const char* what) const {
        if (offset > bytes_.size() || count > (bytes_.size() - offset) / size)
            Fail(std::string(what) + " lies outside the manifest");
    }
    void Strings(std::uint64_t offset, std::uint64_t size) {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            Fail("the string section lies outside the manifest");
        stringsOffset_ = offset;
        stringsSize_ = size;
    }
    std::string String(std::uint64_t refOffset, const char* what) const {
        const std::uint64_t offset = U32(refOffset), length = U32(refOffset + 4);
        if (offset > stringsSize_ || length > stringsSize_ - offset)
            Fail(std::string(what) + " points outside the string section");
        return std::string(reinterpret_cast<const char*>(bytes_.data() + stringsOffset_ + offset),
                           length);
    }
    [[noreturn]] static void Fail(const std::string& why) {
        throw BadImageError("corrupt module manifest: " + why);
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t stringsOffset_ = 0, stringsSize_ = 0;
};

class Writer {
  public:
    void U32(std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Ref(std::vector<std::uint8_t>& out, const std::string& s) {
        auto [it, added] = offsets_.try_emplace(s, static_cast<std::uint32_t>(strings_.size()));
        if (added)
            strings_.insert(strings_.end(), s.begin(), s.end());
        U32(out, it->second);
        U32(out, static_cast<std::uint32_t>(s.size()));
    }
    const std::vector<std::uint8_t>& strings() const { return strings_; }

  private:
    std::vector<std::uint8_t> strings_;
    std::map<std::string, std::uint32_t> offsets_;
};

}  // namespace

ModuleDescription ModuleDescription::Parse(std::span<const std::uint8_t> bytes,
                                           std::size_t hookCount) {
    Reader r(bytes);
    if (bytes.size() < kHeaderSize)
        Reader::Fail("shorter than its header");
    if (r.U32(0) != kMagic)
        Reader::Fail("bad magic");
    if (r.U32(4) != kFormatVersion)
        Reader::Fail("format version " + std::to_string(r.U32(4)) + " is not 1");
    const std::uint32_t typeCount = r.U32(24), typeOffset = r.U32(28);
    const std::uint32_t fieldCount = r.U32(32), fieldOffset = r.U32(36);
    r.Table(typeOffset, typeCount, kTypeSize, "the type table");
    r.Table(fieldOffset, fieldCount, kFieldSize, "the field table");
    r.Strings(r.U32(40), r.U32(44));

    ModuleDescription d;
    d.name = r.String(8, "the module name");
    d.version = r.String(16, "the module version");
    d.types.reserve(typeCount);
    for (std::uint32_t t = 0; t < typeCount; ++t) {
        const std::uint64_t at = typeOffset + std::uint64_t{t} * kTypeSize;
        TypeDescription type;
        type.nameSpace = r.String(at, "a type's namespace");
        type.name = r.String(at + 8, "a type's name");
        type.baseType = r.String(at + 16, "a type's base type");
        const std::uint32_t first = r.U32(at + 24), count = r.U32(at + 28), hook = r.U32(at + 32);
        if (first > fieldCount || count > fieldCount - first)
            Reader::Fail("type '" + type.name + "' names fields outside the field table");
        if (hook != kNoHook) {
            if (hook >= hookCount)
                Reader::Fail("type '" + type.name + "' names hook " + std::to_string(hook) +
                             " of " + std::to_string(hookCount));
            type.hook = hook;
        }
        for (std::uint32_t f = first; f < first + count; ++f) {
            const std::uint64_t fat = fieldOffset + std::uint64_t{f} * kFieldSize;
            FieldDescription field;
            field.name = r.String(fat, "a field's name");
            field.typeName = r.String(fat + 8, "a field's type name");
            const std::uint32_t flags = r.U32(fat + 16);
            field.isStatic = (flags & kStatic) != 0;
            field.isPublic = (flags & kPublic) != 0;
            type.fields.push_back(std::move(field));
        }
        d.types.push_back(std::move(type));
    }
    return d;
}

std::vector<std::uint8_t> ModuleDescription::Serialize() const {
    Writer w;
    std::vector<std::uint8_t> header, typeTable, fieldTable;
    std::uint32_t fieldIndex = 0;
    for (const auto& type : types) {
        w.Ref(typeTable, type.nameSpace);
        w.Ref(typeTable, type.name);
        w.Ref(typeTable, type.baseType);
        w.U32(typeTable, fieldIndex);
        w.U32(typeTable, static_cast<std::uint32_t>(type.fields.size()));
        w.U32(typeTable, type.hook.value_or(kNoHook));
        w.U32(typeTable, 0);
        for (const auto& field : type.fields) {
            w.Ref(fieldTable, field.name);
            w.Ref(fieldTable, field.typeName);
            w.U32(fieldTable, (field.isStatic ? kStatic : 0) | (field.isPublic ? kPublic : 0));
            ++fieldIndex;
        }
    }
    w.U32(header, kMagic);
    w.U32(header, kFormatVersion);
    w.Ref(header, name);
    w.Ref(header, version);
    const auto typeOffset = static_cast<std::uint32_t>(kHeaderSize);
    const auto fieldOffset = static_cast<std::uint32_t>(typeOffset + typeTable.size());
    const auto stringsOffset = static_cast<std::uint32_t>(fieldOffset + fieldTable.size());
    w.U32(header, static_cast<std::uint32_t>(types.size()));
    w.U32(header, typeOffset);
    w.U32(header, fieldIndex);
    w.U32(header, fieldOffset);
    w.U32(header, stringsOffset);
    w.U32(header, static_cast<std::uint32_t>(w.strings().size()));
    std::vector<std::uint8_t> out = std::move(header);
    out.insert(out.end(), typeTable.begin(), typeTable.end());
    out.insert(out.end(), fieldTable.begin(), fieldTable.end());
    out.insert(out.end(), w.strings().begin(), w.strings().end());
    return out;
}

}  // namespace runtime
