/*
 * Pins down the text that core::Format and core::AppendFormat produce, and the errors they raise
 * for text they cannot accept. Most checks are table rows run through one helper that formats a
 * single argument and compares the whole result. The tables are split by argument kind, because
 * the same specifier gives different text, or an error, depending on the argument's type. The
 * remaining tests cover formatting that re-enters itself from an object's ToString, and malformed
 * input, where the output string must keep its earlier contents.
 */
#include "core/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Error.h"

namespace {

struct Point {
    int x, y;
    std::string ToString() const { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }
};

// One table row. It carries a single argument, so its format may refer to item 0 only; formats
// with more items are checked by direct calls instead.
struct Case {
    const char* format;
    core::FormatArg arg;
    const char* expected;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The format is
// added to the message because every row fails at the same source line.
void ExpectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(core::Format(c.format, {c.arg}), c.expected) << "format " << c.format;
    }
}

TEST(Format, ItemsAlignmentAndEscapes) {
    EXPECT_EQ(core::Format("x={0} y={1}", {5, "a"}), "x=5 y=a");
    EXPECT_EQ(core::Format("{1}{0}{1}", {"a", "b"}), "bab");
    // A positive width pads on the left and a negative one on the right: "abc" in 5 columns gains
    // two spaces. A width of 2 is narrower than the text and must not cut it.
    EXPECT_EQ(core::Format("[{0,5}][{0,-5}][{0,2}]", {"abc"}), "[  abc][abc  ][abc]");
    // Spaces are accepted around the index and the width, though not before the index, as "{ 0}"
    // in the malformed list shows. 2.25 becomes "2.3", then three spaces fill the 6 columns.
    EXPECT_EQ(core::Format("[{0 , -6 :F1}]", {2.25}), "[2.3   ]");
    // Doubled braces pair up from the left: "{{" gives a brace, "{0}" is the item, and "}}" gives
    // the closing brace.
    EXPECT_EQ(core::Format("{{{0}}} {{}}", {7}), "{7} {}");
    EXPECT_EQ(core::Format("no items", {}), "no items");
    // Alignment counts characters, so UTF-8 text lines up with ASCII.
    EXPECT_EQ(core::Format("[{0,4}]", {"\xC3\xA9t\xC3\xA9"}), "[ \xC3\xA9t\xC3\xA9]");
}

// Hex digits follow the width of the argument's type: -1 gives 8 digits as an int and 16 as an
// int64, and -2 as an int16 gives "FFFE". The value -9007199254740993 has a magnitude of 2^53 + 1,
// which a double cannot hold, so it shows that integers are not routed through one. In a
// three-section format -5 takes the second section, which replaces the minus sign.
TEST(Format, IntegerSpecifiers) {
    ExpectAll({
        {"{0}", -42, "-42"},
        {"{0:00}", 5, "05"},
        {"{0:00}", 123, "123"},
        {"{0:000}", 7, "007"},
        {"{0:000}", -7, "-007"},
        {"{0:D3}", 42, "042"},
        {"{0:d}", std::int64_t{-9007199254740993}, "-9007199254740993"},
        {"{0:X}", 255, "FF"},
        {"{0:x4}", 255, "00ff"},
        {"{0:X}", -1, "FFFFFFFF"},
        {"{0:X}", std::int16_t{-2}, "FFFE"},
        {"{0:X}", std::int64_t{-1}, "FFFFFFFFFFFFFFFF"},
        {"{0}", std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {"{0}", std::int64_t{INT64_MIN}, "-9223372036854775808"},
        {"{0:N0}", 1234567, "1,234,567"},
        {"{0:N2}", -1234, "-1,234.00"},
        {"{0:F1}", 3, "3.0"},
        {"{0:E2}", 12345, "1.23E+004"},
        {"{0:P0}", 1, "100 %"},
        {"{0:#,##0}", 1234567, "1,234,567"},
        {"{0:#}", 0, ""},
        {"{0:0;(0);zero}", -5, "(5)"},
        {"{0:0;(0);zero}", 0, "zero"},
        {"{0:'#'0}", 3, "#3"},
    });
}

// The float rows need the shortest text for a float: 0.1f widened to double first would print
// extra digits. F1 keeps the sign of -0.01 after rounding to zero, while the custom format "0.0"
// drops it.
TEST(Format, FloatingSpecifiers) {
    ExpectAll({
        {"{0}", 1.5, "1.5"},
        {"{0}", 0.1 + 0.2, "0.30000000000000004"},
        {"{0}", 0.1f, "0.1"},
        {"{0}", 1e15, "1E+15"},
        {"{0}", 123456789012345.0, "123456789012345"},
        {"{0}", 0.0001, "0.0001"},
        {"{0}", 0.00001, "1E-05"},
        {"{0}", 1e7f, "1E+07"},
        {"{0}", -0.0, "-0"},
        {"{0:F1}", 3.14159, "3.1"},
        {"{0:F0}", 2.5, "3"},       // an exact tie rounds away from zero
        {"{0:F2}", 0.125, "0.13"},  // so does this one
        {"{0:F2}", 1.005, "1.00"},  // the double lies below 1.005
        {"{0:F2}", 9.999, "10.00"},
        {"{0:F1}", -0.01, "-0.0"},
        {"{0:0.0}", 2.25, "2.3"},
        {"{0:0.0}", -0.01, "0.0"},
        {"{0:0.00}", 1.005, "1.01"},  // custom formats round the 15-digit form
        {"{0:#.##}", 0.5, ".5"},
        {"{0:00.#}", 3.0, "03"},
        {"{0:N2}", 1234567.891, "1,234,567.89"},
        {"{0:N1}", -1234.56, "-1,234.6"},
        {"{0:E}", 1234.5, "1.234500E+003"},
        {"{0:e1}", 0.00012, "1.2e-004"},
        {"{0:G3}", 1234.5, "1.23E+03"},
        {"{0:G3}", 0.5, "0.5"},
        {"{0:P1}", 0.1234, "12.3 %"},
        {"{0:0%}", 0.25, "25%"},
        {"{0:F1}", 1e300 * 1e300, "Infinity"},
        {"{0}", -1e300 * 1e300, "-Infinity"},
    });
}

TEST(Format, TextBoolCharNullAndObjectsIgnoreTheSpecifier) {
    Point p{1, 2};
    const Point* none = nullptr;
    const char* nullText = nullptr;
    std::string owned = "str";
    ExpectAll({
        {"{0}", "text", "text"},
        {"{0:F2}", "text", "text"},
        {"{0}", owned, "str"},
        {"{0,6}", true, "  True"},
        {"{0:D3}", false, "False"},
        {"{0}", 'c', "c"},
        {"[{0}]", nullptr, "[]"},
        {"[{0}]", nullText, "[]"},
        {"{0:X}", p, "(1,2)"},
        {"{0}", &p, "(1,2)"},
        {"[{0}]", none, "[]"},
    });
}

// An object whose to-string formats again, on the same thread, inside the outer call.
struct Nested {
    std::string ToString() const { return core::Format("<{0:000}|{1}>", {7, "in"}); }
};

TEST(Format, AnObjectMayFormatInsideItsOwnItem) {
    Nested n;
    EXPECT_EQ(core::Format("a {0} b {1} {0}", {n, 2}), "a <007|in> b 2 <007|in>");
}

TEST(Format, MalformedTextOrMissingArgumentThrowsAndLeavesOutputAlone) {
    const char* bad[] = {"{",         "}",           "a}b",   "{0",       "{x}", "{-1}",
                         "{0,}",      "{0,a}",       "{0:F1", "{0:{}}",   "{1}", "{0}{2}",
                         "{1000000}", "{0,1000000}", "{0:Q}", "{0:F101}", "{ 0}"};
    for (const char* format : bad) {
        std::string out = "kept";
        // The array holds two arguments but a count of 1 is passed, so "{1}" must be refused by
        // the count even though "b" lies right behind the first element.
        const core::FormatArg args[] = {1, "b"};
        EXPECT_THROW(core::AppendFormat(out, format, core::FormatArgs(args, 1)), core::FormatError)
            << format;
        // Formats such as "a}b" and "{0}{2}" have valid text before the fault, so this fails if
        // output written up to that point stays in the string.
        EXPECT_EQ(out, "kept") << format;
    }
    EXPECT_THROW(core::Format("{0}", {}), core::FormatError);
    EXPECT_THROW(core::Format("{0:D}", {1.5}), core::FormatError);
    EXPECT_THROW(core::Format("{0:X}", {1.5f}), core::FormatError);
    try {
        core::Format("a {2} b", {1});
        FAIL() << "no error";
    } catch (const core::FormatError& e) {
        EXPECT_NE(e.message().find("a {2} b"), std::string::npos) << e.message();
    }
}

}  // namespace
