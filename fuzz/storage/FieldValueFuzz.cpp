// Prefab field values reaching a module component's setters: any text is a prefab or a
// FormatError; building it never fails, every described probe component is created, and a
// value a setter accepts is stored exactly (an integer in its field's range, a string whole),
// as the built object holds it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/GameObject.h"
#include "engine/ObjectDescription.h"
#include "engine/Prefab.h"
#include "engine/TypeRegistry.h"
#include "runtime/HotUpdateModule.h"

// The fields cover the kinds of value that Holds tells apart: bool, char, other integers of
// several widths and signs, two floating-point widths and a string.
class Probe : public engine::Behaviour {
  public:
    bool flag = false;
    std::int8_t tiny = 0;
    std::uint16_t port = 0;
    std::int32_t count = 0;
    std::uint64_t big = 0;
    float ratio = 0;
    double exact = 0;
    std::string label;
    char letter = 0;

    bool operator==(const Probe& o) const {
        // NaN is unequal to itself, so two probes that both took a NaN would differ without the
        // second half of this test. A float widens to double exactly, so one lambda serves both
        // widths.
        auto same = [](double a, double b) { return a == b || (a != a && b != b); };
        return flag == o.flag && tiny == o.tiny && port == o.port && count == o.count &&
               big == o.big && same(ratio, o.ratio) && same(exact, o.exact) && label == o.label &&
               letter == o.letter;
    }

    // A name added here also needs a branch in Stored, which answers false for names it does not
    // know and so aborts the run, and a term in operator==.
    AOT_FIELDS(Probe, AOT_FIELD(flag), AOT_FIELD(tiny), AOT_FIELD(port), AOT_FIELD(count),
               AOT_FIELD(big), AOT_FIELD(ratio), AOT_FIELD(exact), AOT_FIELD(label),
               AOT_FIELD(letter))
};

AOT_MODULE("FuzzProbes", "1.0.0.0");
AOT_COMPONENT("Fuzz", Probe);

namespace {

// The namespace and class given to AOT_COMPONENT, joined by a dot. Registration, lookup and the
// component filter in Check all use this spelling.
constexpr std::string_view kProbe = "Fuzz.Probe";

template <class F>
bool InRange(std::int64_t value) {
    // std::in_range does not accept char, and whether char is signed depends on the platform, so
    // its limits are compared directly.
    if constexpr (std::is_same_v<F, char>)
        return value >= CHAR_MIN && value <= CHAR_MAX;
    else
        return std::in_range<F>(value);
}

// What a field holds after an accepted value, compared with that value.
template <class F>
bool Holds(const F& member, const engine::FieldValue& value) {
    // bool is itself an integral type, so this branch must come before the integral one.
    if constexpr (std::is_same_v<F, bool>) {
        return std::get<bool>(value) == member;
    } else if constexpr (std::is_integral_v<F>) {
        // Equality alone would miss a wrapped sign: -1 stored in a uint64_t becomes
        // 18446744073709551615, which casts back to -1. The range test catches that case, while
        // 300 cut down to 44 in an int8_t already fails the equality.
        return std::get<std::int64_t>(value) == static_cast<std::int64_t>(member) &&
               InRange<F>(std::get<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<F>) {
        // A floating-point field may also be given an integer. 16777217 in a float field is
        // expected to be held as 16777216, the nearest float, so the rounding of the cast is not
        // counted as a loss.
        double given = std::holds_alternative<double>(value)
                           ? std::get<double>(value)
                           : static_cast<double>(std::get<std::int64_t>(value));
        F expected = static_cast<F>(given);
        return member == expected || (member != member && expected != expected);
    } else {
        return std::get<std::string>(value) == member;
    }
}

bool Stored(const Probe& p, std::string_view field, const engine::FieldValue& value) {
    if (field == "flag")
        return Holds(p.flag, value);
    if (field == "tiny")
        return Holds(p.tiny, value);
    if (field == "port")
        return Holds(p.port, value);
    if (field == "count")
        return Holds(p.count, value);
    if (field == "big")
        return Holds(p.big, value);
    if (field == "ratio")
        return Holds(p.ratio, value);
    if (field == "exact")
        return Holds(p.exact, value);
    if (field == "label")
        return Holds(p.label, value);
    if (field == "letter")
        return Holds(p.letter, value);
    return false;  // no other field may be accepted
}

// Pairs the described probes with the built ones by position, skipping other component types on
// both sides, then does the same for each child.
void Check(const engine::ObjectDescription& description, const engine::GameObject& object) {
    const engine::ComponentType* type = engine::TypeRegistry::Instance().Find(kProbe);
    std::vector<Probe*> built;
    for (engine::Component* c : object.components())
        if (auto* probe = dynamic_cast<Probe*>(c))
            built.push_back(probe);
    std::size_t next = 0;
    for (const auto& component : description.components) {
        if (component.type != kProbe)
            continue;
        if (next >= built.size())
            std::abort();
        // The fields are replayed one at a time on a new probe, because the built object shows
        // only the end result and not which setter took or refused which value.
        auto fresh = type->create();
        auto& probe = dynamic_cast<Probe&>(*fresh);
        for (const auto& [field, value] : component.fields) {
            try {
                type->setField(probe, field, value);
            } catch (const core::FormatError&) {
                continue;
            }
            // Checked straight after its own setter, so a later value for the same field cannot
            // hide a bad one. It stands outside the try block, so a value of the wrong variant
            // type also ends the run.
            if (!Stored(probe, field, value))
                std::abort();
        }
        if (!(probe == *built[next++]))
            std::abort();
    }
    // Catches built probes that nothing described. The child counts must agree before the loop
    // below indexes both lists with one counter.
    if (next != built.size() || object.children().size() != description.children.size())
        std::abort();
    for (std::size_t i = 0; i < description.children.size(); ++i)
        Check(description.children[i], *object.children()[i]);
}

}  // namespace

// libFuzzer calls this once before the first input, so the type is registered by the time a prefab
// names it. Probe is the one component declared here, hence hook 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const runtime::ModuleManifest* manifest = aot_module_manifest();
    engine::TypeRegistry::Instance().Register(
        {std::string(kProbe), manifest->hooks[0].create, manifest->hooks[0].setField});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::ObjectDescription description;
    try {
        description = engine::ObjectDescription::ParsePrefab(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const core::FormatError&) {
        return 0;
    }
    // Outside the try block on purpose: an exception from building an accepted description must
    // end the run.
    auto object = engine::Prefab::Build(description);
    Check(description, *object);
    return 0;
}
