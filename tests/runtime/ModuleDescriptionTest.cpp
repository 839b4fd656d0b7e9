/*
 * Covers the binary description of a module's types and fields, and the setting of small integer
 * fields by name. The parsing tests serialize one sample, then read it back intact, truncated or
 * with a single header or table value overwritten. Malformed input has to end in BadImageError
 * rather than a read outside the buffer. The last test needs no image: it describes a behaviour
 * class through the type builder and assigns values to its fields.
 */
#include "runtime/ModuleDescription.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "runtime/HotUpdateModule.h"
#include "runtime/RuntimeError.h"

namespace {

// A character field is an integer of char's own range, like the other small integers.
class SmallFields : public engine::Behaviour {
  public:
    char letter = 0;
    std::int8_t tiny = 0;
    AOT_FIELDS(SmallFields, AOT_FIELD(letter), AOT_FIELD(tiny))
};

// The three types differ on purpose: one has a hook and two fields with opposite flags, so
// exchanged flags would show; one has a namespace and no hook; one has a base type and an empty
// field list.
runtime::ModuleDescription Sample() {
    runtime::ModuleDescription d;
    d.name = "Assembly-CSharp";
    d.version = "1.2.0.0";
    d.types.push_back({"",
                       "SceneController_Logo",
                       "",
                       {{"nextScene", "String", false, true}, {"s_count", "Int32", true, false}},
                       0u});
    d.types.push_back({"Game.Data", "Inventory", "", {{"gold", "Int64", false, false}}, {}});
    d.types.push_back({"Game", "Shop", "Game.Data.Inventory", {}, {}});
    return d;
}

TEST(ModuleDescription, RoundTripsEveryField) {
    auto original = Sample();
    auto parsed = runtime::ModuleDescription::Parse(original.Serialize(), 1);
    EXPECT_EQ(parsed.name, original.name);
    EXPECT_EQ(parsed.version, original.version);
    ASSERT_EQ(parsed.types.size(), 3u);
    for (std::size_t t = 0; t < 3; ++t) {
        const auto &a = parsed.types[t], &b = original.types[t];
        EXPECT_EQ(a.nameSpace, b.nameSpace);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.baseType, b.baseType);
        EXPECT_EQ(a.hook, b.hook);
        ASSERT_EQ(a.fields.size(), b.fields.size());
        for (std::size_t f = 0; f < a.fields.size(); ++f) {
            EXPECT_EQ(a.fields[f].name, b.fields[f].name);
            EXPECT_EQ(a.fields[f].typeName, b.fields[f].typeName);
            EXPECT_EQ(a.fields[f].isStatic, b.fields[f].isStatic);
            EXPECT_EQ(a.fields[f].isPublic, b.fields[f].isPublic);
        }
    }
}

TEST(ModuleDescription, EveryTruncationIsRefused) {
    auto bytes = Sample().Serialize();
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(runtime::ModuleDescription::Parse(std::span(bytes.data(), n), 1),
                     runtime::BadImageError)
            << "a prefix of " << n << " bytes";
}

TEST(ModuleDescription, OffsetsPointingOutsideAreRefused) {
    struct Case {
        const char* what;
        std::size_t offset;  // of a 32-bit field
    };
    // The header takes 48 bytes and the first type record follows it, so 48 + 8 is a position
    // within that record.
    const Case cases[] = {
        {"module name offset", 8},
        {"module name length", 12},
        {"version length", 20},
        {"type count", 24},
        {"type table offset", 28},
        {"field count", 32},
        {"field table offset", 36},
        {"strings offset", 40},
        {"strings size", 44},
        {"first type's name", 48 + 8},
        {"first type's first field", 48 + 24},
        {"first type's field count", 48 + 28},
    };
    const auto good = Sample().Serialize();
    for (const auto& c : cases) {
        // Both values lie far outside the image, and the larger one also catches 32-bit
        // wraparound: a name offset of 0xFFFFFFFF plus the name's length of 15 wraps to 14, which
        // would pass a plain end check.
        for (std::uint32_t value : {0x7FFFFFF0u, 0xFFFFFFFFu}) {
            auto bytes = good;
            std::memcpy(bytes.data() + c.offset, &value, 4);
            EXPECT_THROW(runtime::ModuleDescription::Parse(bytes, 1), runtime::BadImageError)
                << c.what << " = " << value;
        }
    }
}

TEST(ModuleDescription, HookIndexBeyondTheManifestsHooksIsRefused) {
    auto bytes = Sample().Serialize();
    // The second argument is the number of hooks in the manifest. The sample's first type uses
    // index 0, which is valid with one hook and out of range with none.
    EXPECT_NO_THROW(runtime::ModuleDescription::Parse(bytes, 1));
    EXPECT_THROW(runtime::ModuleDescription::Parse(bytes, 0), runtime::BadImageError);
}

}  // namespace

TEST(ModuleAuthoring, SmallIntegerFieldsTakeOnlyValuesOfTheirRange) {
    runtime::TypeDescription type;
    runtime::authoring::TypeBuilder<SmallFields> builder(type);
    SmallFields::AotDescribe(builder);
    EXPECT_EQ(type.fields.at(0).typeName, "Char");
    struct Case {
        const char* field;
        std::int64_t value;
        bool taken;
    };
    // A plain narrowing cast would store 300 as 44 and 128 as -128, so both must be refused
    // instead. The limits 127 and -128 themselves are taken.
    for (const Case& c :
         {Case{"letter", 'A', true}, Case{"letter", 127, true}, Case{"letter", 300, false},
          Case{"tiny", -128, true}, Case{"tiny", 128, false}}) {
        SmallFields fields;
        if (c.taken) {
            runtime::authoring::SetField<SmallFields>(fields, c.field, c.value);
            // Both branches promote to int, so the comparison is between numbers, not characters.
            EXPECT_EQ(std::string_view(c.field) == "letter" ? fields.letter : fields.tiny, c.value)
                << c.field << " " << c.value;
        } else {
            EXPECT_THROW(runtime::authoring::SetField<SmallFields>(fields, c.field, c.value),
                         core::FormatError)
                << c.field << " " << c.value;
        }
    }
}
