#include "core/CaseFolding.h"

#include <gtest/gtest.h>

namespace {

using core::CaseFolding;

TEST(CaseFolding, SimpleUpperMapsOneCodePointToOne) {
    struct Case {
        char32_t in, out;
    };
    const Case cases[] = {
        {U'a', U'A'},
        {U'z', U'Z'},
        {U'A', U'A'},
        {U'@', U'@'},
        {U'`', U'`'},
        {U'\u00E9', U'\u00C9'},  // é
        {U'\u00FF', U'\u0178'},
        {U'\u00B5', U'\u039C'},  // ÿ, µ
        {U'\u00DF', U'\u00DF'},  // ß: no "SS"
        {U'\u0101', U'\u0100'},
        {U'\u0102', U'\u0102'},  // upper case inside an alternating run
        {U'\u0100', U'\u0100'},  // alternating pair
        {U'\u01C6', U'\u01C4'},
        {U'\u01C5', U'\u01C4'},  // ǆ, ǅ
        {U'\u03C2', U'\u03A3'},
        {U'\u03C3', U'\u03A3'},  // ς, σ
        {U'\u0131', U'I'},
        {U'\u212A', U'\u212A'},  // ı; Kelvin sign
        {U'\u1F80', U'\u1F88'},  // ᾀ: not "ἈΙ"
        {U'\u0444', U'\u0424'},
        {U'\u2C65', U'\u023A'},          // ф; ⱥ (shorter)
        {U'\U00010428', U'\U00010400'},  // Deseret
        {U'\U0001E922', U'\U0001E900'},  // Adlam
        {0x10FFFF, 0x10FFFF},
        {0x110041, 0x110041},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaseFolding::SimpleUpper(c.in), c.out) << std::hex << std::uint32_t(c.in);
}

TEST(CaseFolding, EqualsIgnoreCaseComparesCodePointsAndInvalidBytesAsBytes) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Fire", "fIRE", true},
        {"Fire", "Fire2", false},
        {"", "", true},
        {"@", "`", false},  // 0x40 and 0x60 differ by 0x20 like a case pair
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été / éTÉ
        {"\xCF\x82", "\xCE\xA3", true},                    // ς and Σ
        {"\xC4\xB1", "i", true},       // ı and i both map to I, across byte lengths
        {"\xE2\x84\xAA", "k", false},  // Kelvin sign is its own upper case
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false},
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", true},  // 4-byte letters
        {"\xFF", "\xFF", true},                          // invalid, same bytes
        {"\xFF", "\xFE", false},
        {"\xC3", "\xC3\x89", false},     // cut short is not the letter
        {"a\xC3", "A\xC3", true},        // a lone lead at the end stays a byte
        {"\xC0\xC1", "\xC0\xC1", true},  // overlong leads
        {"\xC0\x81", "A", false},
        {"\xE0\x81\x81", "a", false},         // overlong three-byte "A"
        {"\xF4\x90\x82\x80", "\x80", false},  // past U+10FFFF: four bytes, not one value //
                                              // overlong "A" is not "A"
        {"\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate, compared as bytes
        {"\xED\xA0\x80", "\xED\xA0\x81", false},
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x81", false},  // beyond U+10FFFF
        {"\x80"
         "a",
         "\x80"
         "A",
         true},                          // stray continuation byte
        {"\xC3\x28", "\xC3\x28", true},  // bad continuation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaseFolding::EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(CaseFolding::EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    // A sequence cut short by the end of the view, though the buffer goes on: bytes alone.
    EXPECT_TRUE(CaseFolding::EqualsIgnoreCase(std::string_view("\xC3\x89", 1),
                                              std::string_view("\xC3\xA9", 1)));
}

}  // namespace
