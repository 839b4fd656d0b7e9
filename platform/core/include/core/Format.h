// core::Format: composite formatting with the .NET item syntax the game code writes.
//
// An item is "{index[,alignment][:format]}": "{0}", "{1,-8}" (left-aligned in 8), "{0,5}"
// (right-aligned in 5), "{0:00}", "{5:000}", "{2:F1}". "{{" and "}}" stand for literal braces.
// Numbers use the invariant culture ("." and ","):
//   integers  D[n] (zero-padded), X/x[n] (hex of the value's own width), G, F, N, E, P
//   floating  G (shortest round trip, the default), F, N, E, P
//   custom    "0" digit, "#" optional digit, "." point, "," grouping, "%" percent,
//             '...' and \x literals, ";" sections (positive;negative;zero)
// Ties round away from zero on the exact binary value (2.5 with "F0" is "3", 1.005 with
// "F2" is "1.00"). Text, bool ("True"/"False"), char, null ("") and objects with a to-string
// ignore their format specifier.
//
// A malformed text (an unmatched brace, a bad index or alignment, an unknown standard
// specifier, "D" or "X" for a floating value) or an item whose index has no argument throws
// core::FormatError; AppendFormat then leaves its output as it was. Stateless and
// thread-safe.
//
//   core::Format("x={0} y={1,-4}|{2:F1}", {5, "ab", 2.25});   // "x=5 y=ab  |2.3"
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace core {

// An object that formats through its own to-string: a member `ToString()` or a free
// `ToString(const T&)` found by argument-dependent lookup.
template <class T>
concept HasMemberToString = requires(const T& t) {
    { t.ToString() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasFreeToString = requires(const T& t) {
    { ToString(t) } -> std::convertible_to<std::string_view>;
};
template <class T>
concept FormattableObject = HasMemberToString<T> || HasFreeToString<T>;

// One argument of a composite format. A view: the text or object it was made from must
// outlive it (an argument list written at the call site lives for the whole call).
class FormatArg {
  public:
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Char,
        Signed,
        Unsigned,
        Float,
        Double,
        Text,
        Object
    };

    FormatArg() noexcept : kind_(Kind::Null) {}
    FormatArg(std::nullptr_t) noexcept : kind_(Kind::Null) {}
    FormatArg(bool v) noexcept : kind_(Kind::Bool) { value_.b = v; }
    FormatArg(char v) noexcept : kind_(Kind::Char) { value_.c = v; }
    template <std::signed_integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>) FormatArg(T v)
    noexcept : kind_(Kind::Signed), width_(sizeof(T)) { value_.i = v; }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
        FormatArg(T v)
    noexcept : kind_(Kind::Unsigned), width_(sizeof(T)) { value_.u = v; }
    FormatArg(float v) noexcept : kind_(Kind::Float) { value_.d = v; }
    FormatArg(double v) noexcept : kind_(Kind::Double) { value_.d = v; }
    FormatArg(long double v) noexcept : kind_(Kind::Double) { value_.d = static_cast<double>(v); }
    // A null pointer is a null argument, not an empty text.
    FormatArg(const char* v) noexcept : kind_(v ? Kind::Text : Kind::Null) {
        if (v)
            value_.text = {v, std::char_traits<char>::length(v)};
    }
    FormatArg(std::string_view v) noexcept : kind_(Kind::Text) {
        value_.text = {v.data(), v.size()};
    }
    FormatArg(const std::string& v) noexcept : FormatArg(std::string_view(v)) {}
    template <FormattableObject T>
    FormatArg(const T& object) noexcept : kind_(Kind::Object) {
        value_.object = {&object, &AppendObject<T>};
    }
    // A pointer to such an object; null formats as a null argument.
    template <FormattableObject T>
    FormatArg(const T* object) noexcept : kind_(object ? Kind::Object : Kind::Null) {
        if (object)
            value_.object = {object, &AppendObject<T>};
    }

    Kind kind() const noexcept { return kind_; }

    // Appends this argument formatted with `spec` (the text after ':' in an item; empty for
    // the default form). Throws FormatError for a specifier that does not apply, naming
    // `context` (the whole format text; `spec` when empty).
    void AppendTo(std::string& out, std::string_view spec, std::string_view context = {}) const;

    // Implementation.
  private:
    using AppendFn = void (*)(const void*, std::string&);
    template <class T>
    static void AppendObject(const void* object, std::string& out) {
        const T& t = *static_cast<const T*>(object);
        if constexpr (HasMemberToString<T>) {
            out += std::string_view(t.ToString());
        } else {
            out += std::string_view(ToString(t));
        }
    }

    union Value {
        bool b;
        char c;
        std::int64_t i;
        std::uint64_t u;
        double d;
        struct {
            const char* data;
            std::size_t size;
        } text;
        struct {
            const void* self;
            AppendFn append;
        } object;
    } value_{};
    Kind kind_;
    std::uint8_t width_ = 0;  // bytes of an integer argument, for "X" of negative values
};

using FormatArgs = std::span<const FormatArg>;

// Appends `format` with its items replaced by `args`. On a FormatError `out` is unchanged.
void AppendFormat(std::string& out, std::string_view format, FormatArgs args);
inline void AppendFormat(std::string& out, std::string_view format,
                         std::initializer_list<FormatArg> args) {
    AppendFormat(out, format, FormatArgs(args.begin(), args.size()));
}

std::string Format(std::string_view format, FormatArgs args);
inline std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    return Format(format, FormatArgs(args.begin(), args.size()));
}

}  // namespace core
