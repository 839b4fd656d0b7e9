// core::CaseFolding: ordinal comparison that ignores case, code point by code point.
//
// Two texts are equal ignoring case when their UTF-8 decodes to the same number of code
// points and each pair has the same simple upper-case mapping (one code point to one, so "ß"
// stays "ß" and does not become "SS"). A byte that does not begin a well-formed UTF-8
// sequence (an overlong form, a surrogate, a stray continuation byte, a sequence cut short)
// is compared as that byte and never equals a code point. No locale: the Turkish dotted and
// dotless i follow the default mapping. Thread-safe: a constant table.
//
//   core::CaseFolding::EqualsIgnoreCase("Straße", "STRAßE");    // true
//   core::CaseFolding::SimpleUpper(U'ǆ');                       // U'Ǆ'
#pragma once

#include <string_view>

namespace core {

class CaseFolding {
  public:
    // The simple upper-case mapping of a code point; the code point itself when it has none.
    static char32_t SimpleUpper(char32_t codePoint);
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
};

}  // namespace core
