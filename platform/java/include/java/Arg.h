// java::Arg: one argument of a bridge call, chosen by its C++ type.
//
//   text (const char*, std::string_view, std::string)  -> String
//   a null text (a null const char*, an empty java::Text or optional<string_view>) -> a Java
//       null typed String, so it picks the same overload a text would
//   std::nullopt, nullptr, a null java::Object -> an untyped Java null (fits any reference)
//   std::int32_t -> int     std::int64_t -> long    bool -> boolean
//   double -> double        std::int8_t -> byte
//   a vector of texts or of nullable texts -> one String[] (absent elements: nulls)
//   an empty optional of such a vector -> a Java null typed String[]
//   java::Object -> its object
//
// An Arg only looks at the value it was made from: it lives for the call it is passed to.
// char is refused on purpose: it would silently become a Java int.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "java/Types.h"

namespace java {

namespace detail {

// An element of a String[] argument: absent is a Java null.
template <class T>
std::optional<std::string_view> TextElement(const T& element) noexcept {
    if constexpr (std::is_pointer_v<T>) {
        if (element == nullptr)
            return std::nullopt;
        return std::string_view(element);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string_view(element);
    } else {
        if (!element)
            return std::nullopt;
        return std::string_view(*element);
    }
}

template <class T>
concept TextElementType = std::is_convertible_v<const T&, std::string_view> ||
    (requires(const T& t) {
        static_cast<bool>(t);
        { *t } -> std::convertible_to<std::string_view>;
    } &&
     !std::is_pointer_v<T>);

}  // namespace detail

class Arg {
  public:
    // The letters key the method cache: each kind may pick a different overload.
    enum class Kind : char {
        Null = 'N',
        NullString = 's',
        NullStringArray = 'a',
        String = 'S',
        Int = 'I',
        Long = 'J',
        Bool = 'Z',
        Double = 'D',
        Byte = 'B',
        StringArray = 'A',
        Object = 'L',
    };

    Arg(std::nullptr_t) noexcept : kind_(Kind::Null) {}
    Arg(std::nullopt_t) noexcept : kind_(Kind::Null) {}
    Arg(const char* text) noexcept : kind_(text ? Kind::String : Kind::NullString) {
        if (text)
            text_ = text;
    }
    Arg(std::string_view text) noexcept : kind_(Kind::String), text_(text) {}
    Arg(const std::string& text) noexcept : kind_(Kind::String), text_(text) {}
    Arg(const Text& text) noexcept : kind_(text ? Kind::String : Kind::NullString) {
        if (text)
            text_ = *text;
    }
    Arg(const std::optional<std::string_view>& text) noexcept
        : kind_(text ? Kind::String : Kind::NullString) {
        if (text)
            text_ = *text;
    }
    Arg(std::int32_t value) noexcept : kind_(Kind::Int) { number_.i = value; }
    Arg(std::int64_t value) noexcept : kind_(Kind::Long) { number_.j = value; }
    Arg(bool value) noexcept : kind_(Kind::Bool) { number_.z = value; }
    Arg(double value) noexcept : kind_(Kind::Double) { number_.d = value; }
    Arg(std::int8_t value) noexcept : kind_(Kind::Byte) { number_.b = value; }
    template <detail::TextElementType T>
    Arg(const std::vector<T>& texts) noexcept
        : kind_(Kind::StringArray),
          elements_(texts.data()),
          count_(texts.size()),
          element_(&ElementAt<T>) {}
    template <detail::TextElementType T>
    Arg(const std::optional<std::vector<T>>& texts) noexcept
        : Arg(texts ? Arg(*texts) : Arg(Kind::NullStringArray)) {}
    Arg(const Object& object) noexcept;
    Arg(char) = delete;

    Kind kind() const noexcept { return kind_; }
    std::string_view text() const noexcept { return text_; }
    // For a StringArray: its length and elements.
    std::size_t textCount() const noexcept { return count_; }
    std::optional<std::string_view> textAt(std::size_t i) const noexcept {
        return element_(elements_, i);
    }
    const Object& object() const noexcept { return *object_; }
    std::int32_t intValue() const noexcept { return number_.i; }
    std::int64_t longValue() const noexcept { return number_.j; }
    bool boolValue() const noexcept { return number_.z; }
    double doubleValue() const noexcept { return number_.d; }
    std::int8_t byteValue() const noexcept { return number_.b; }

    // Implementation.
  private:
    explicit Arg(Kind kind) noexcept : kind_(kind) {}
    template <class T>
    static std::optional<std::string_view> ElementAt(const void* elements, std::size_t i) noexcept {
        return detail::TextElement(static_cast<const T*>(elements)[i]);
    }

    Kind kind_;
    std::string_view text_;
    const void* elements_ = nullptr;
    std::size_t count_ = 0;
    std::optional<std::string_view> (*element_)(const void*, std::size_t) noexcept = nullptr;
    const Object* object_ = nullptr;
    union {
        std::int32_t i;
        std::int64_t j;
        bool z;
        double d;
        std::int8_t b;
    } number_{};
};

// The arguments of one call, in order.
using Args = std::span<const Arg>;

}  // namespace java
