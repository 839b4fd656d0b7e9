// java::Arg: one argument of a bridge call, chosen by its C++ type.
//
//   text (const char*, std::string_view, std::string)  -> String
//   std::nullopt, nullptr, a null const char*, an empty java::Text -> Java null
//   std::int32_t -> int     std::int64_t -> long    bool -> boolean
//   double -> double        std::int8_t -> byte
//   std::vector<std::string> -> one String[]        java::Object -> its object (null: Java null)
//
// An Arg only looks at the value it was made from: it lives for the call it is passed to.
// char is refused on purpose: it would silently become a Java int.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "java/Types.h"

namespace java {

class Arg {
  public:
    enum class Kind : char {
        Null = 'N',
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
    Arg(const char* text) noexcept : kind_(text ? Kind::String : Kind::Null) {
        if (text)
            text_ = text;
    }
    Arg(std::string_view text) noexcept : kind_(Kind::String), text_(text) {}
    Arg(const std::string& text) noexcept : kind_(Kind::String), text_(text) {}
    Arg(const Text& text) noexcept : kind_(text ? Kind::String : Kind::Null) {
        if (text)
            text_ = *text;
    }
    Arg(const std::optional<std::string_view>& text) noexcept
        : kind_(text ? Kind::String : Kind::Null) {
        if (text)
            text_ = *text;
    }
    Arg(std::int32_t value) noexcept : kind_(Kind::Int) { number_.i = value; }
    Arg(std::int64_t value) noexcept : kind_(Kind::Long) { number_.j = value; }
    Arg(bool value) noexcept : kind_(Kind::Bool) { number_.z = value; }
    Arg(double value) noexcept : kind_(Kind::Double) { number_.d = value; }
    Arg(std::int8_t value) noexcept : kind_(Kind::Byte) { number_.b = value; }
    Arg(const std::vector<std::string>& texts) noexcept
        : kind_(Kind::StringArray), texts_(&texts) {}
    Arg(const Object& object) noexcept;
    Arg(char) = delete;

    Kind kind() const noexcept { return kind_; }
    std::string_view text() const noexcept { return text_; }
    const std::vector<std::string>& texts() const noexcept { return *texts_; }
    const Object& object() const noexcept { return *object_; }
    std::int32_t intValue() const noexcept { return number_.i; }
    std::int64_t longValue() const noexcept { return number_.j; }
    bool boolValue() const noexcept { return number_.z; }
    double doubleValue() const noexcept { return number_.d; }
    std::int8_t byteValue() const noexcept { return number_.b; }

    // Implementation.
  private:
    Kind kind_;
    std::string_view text_;
    const std::vector<std::string>* texts_ = nullptr;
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
