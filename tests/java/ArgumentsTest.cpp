// Arguments by C++ type, method choice by argument fit, and text across the boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "java/Bridge.h"
#include "java/JavaTestVm.h"

namespace {

// Calls static methods of one Java probe class and compares what comes back, so the Java side
// itself reports which overload ran and what value reached it. Most tests hand C++ values straight
// to CallStatic. The table-driven ones wrap a value in a java::Arg and use CallStaticWith, so one
// loop can cover many argument types. A call that fits no method, or several equally well, is
// expected to throw java::NoSuchMember. The VM starts in the fixture's SetUp, so classes must be
// opened inside a test body.
constexpr const char* kProbe = "org.aotengine.probe.Probe";

// The inherited TearDown fails a test when the VM printed anything during it, so a test can fail
// here although its own expectations hold.
class ArgumentsTest : public javatest::VmTest {};

TEST_F(ArgumentsTest, NullTextArrivesAsJavaNullAndJavaNullComesBackAbsent) {
    java::Class probe(kProbe);
    // A typed null: passed as const char* it still counts as text, whereas a bare nullptr carries
    // no type.
    const char* nullPointer = nullptr;
    EXPECT_TRUE(probe.CallStatic<bool>("isNull", std::nullopt));
    EXPECT_TRUE(probe.CallStatic<bool>("isNull", nullptr));
    EXPECT_TRUE(probe.CallStatic<bool>("isNull", nullPointer));
    EXPECT_TRUE(probe.CallStatic<bool>("isNull", java::Text()));
    EXPECT_FALSE(probe.CallStatic<bool>("isNull", ""));
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", std::nullopt), std::nullopt);
    // "" is a real value, distinct from null, both ways.
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", ""), std::string());
}

TEST_F(ArgumentsTest, ANullTextOrListKeepsItsTypeWhenAnOverloadIsChosen) {
    java::Class probe(kProbe);
    const char* nullPointer = nullptr;
    const java::Text noText;
    const std::optional<std::string_view> noView;
    const std::optional<std::vector<std::string>> noList;
    const std::optional<std::vector<java::Text>> noNullableList;
    const std::vector<std::string> list{"x"};
    const std::string owned = "x";
    // One row feeds the same argument to three methods: two report the overload chosen, the third
    // whether the value arrived as null.
    struct Case {
        const char* what;
        java::Arg arg;
        const char* kind;    // kind(String), kind(StringBuilder) or kind(String[])
        const char* holder;  // holder(Object) or holder(String[])
        bool arrivesNull;
    };
    // Text and null text alternate, so a cached choice of one cannot serve the other.
    const Case cases[] = {
        {"text", "x", "String", "Object", false},
        {"null const char*", nullPointer, "String", "Object", true},
        {"std::string", owned, "String", "Object", false},
        {"absent java::Text", noText, "String", "Object", true},
        {"absent optional<string_view>", noView, "String", "Object", true},
        {"list", list, "String[]", "String[]", false},
        {"absent list", noList, "String[]", "String[]", true},
        {"absent list of nullable texts", noNullableList, "String[]", "String[]", true},
    };
    // A text fits only holder(Object), so it gives "Object". A list fits both holder overloads,
    // and String[] wins as the more specific. The "absent list" row must therefore give "String[]"
    // twice and still arrive as null.
    for (const Case& c : cases) {
        const java::Arg args[] = {c.arg};
        EXPECT_EQ(probe.CallStaticWith<java::Text>("kind", args), c.kind) << c.what;
        EXPECT_EQ(probe.CallStaticWith<java::Text>("holder", args), c.holder) << c.what;
        EXPECT_EQ(probe.CallStaticWith<bool>("isNull", args), c.arrivesNull) << c.what;
    }
    // An untyped null fits every reference parameter alike: ambiguous, as it is in Java.
    try {
        // The three kind overloads take unrelated reference types, so none is more specific than
        // another and nothing can break the tie.
        probe.CallStatic<java::Text>("kind", nullptr);
        // FAIL returns from the test body, so the checks after the catch do not run if an overload
        // was chosen.
        FAIL() << "an untyped null chose an overload";
    } catch (const java::NoSuchMember& e) {
        EXPECT_NE(std::string(e.what()).find("ambiguous"), std::string::npos) << e.what();
    }
    // A null text is no String[], nor any other reference type.
    EXPECT_THROW(probe.CallStatic<java::Text>("joined", noText), java::NoSuchMember);
    // The reverse case: echo takes a String, and an absent list still counts as a String[].
    EXPECT_THROW(probe.CallStatic<java::Text>("echo", noList), java::NoSuchMember);
}

TEST_F(ArgumentsTest, AListOfTextsIsOneStringArray) {
    java::Class probe(kProbe);
    const std::vector<std::string> three{"a", "b c", ""};
    // joined gives the array length, a colon, then the elements split by '|'. The last bar in
    // "3:a|b c|" stands before the empty third element.
    EXPECT_EQ(probe.CallStatic<java::Text>("joined", three), "3:a|b c|");
    // An empty list crosses as an array of length zero, not as a Java null.
    EXPECT_EQ(probe.CallStatic<java::Text>("joined", std::vector<std::string>{}), "0:");
    // Absent elements are Java nulls, "" stays "".
    const std::vector<java::Text> nullable{"a", std::nullopt, ""};
    EXPECT_EQ(probe.CallStatic<java::Text>("joined", nullable), "3:a|null|");
    // A null pointer inside a list becomes a null element, as std::nullopt does.
    const std::vector<const char*> pointers{nullptr, "b"};
    EXPECT_EQ(probe.CallStatic<java::Text>("joined", pointers), "2:null|b");
    const std::optional<std::vector<std::string_view>> present{{"v", "w"}};
    EXPECT_EQ(probe.CallStatic<java::Text>("joined", present), "2:v|w");
    // A String[] fits an Object parameter too.
    EXPECT_EQ(probe.CallStatic<java::Text>("describe", three), "[Ljava.lang.String;");
}

TEST_F(ArgumentsTest, EachCppTypeBecomesItsJavaType) {
    java::Class probe(kProbe);
    // 1 << 33 is 8589934592, which needs more than 32 bits; cut to an int on the way it would read
    // 0.
    EXPECT_EQ(probe.CallStatic<java::Text>("all", 1, std::int64_t{1} << 33, true, 0.5,
                                           std::int8_t{-3}, "s"),
              "1,8589934592,true,0.5,-3,s");
    struct Case {
        java::Arg arg;
        const char* chosen;
    };
    const std::string owned = "owned";
    const Case cases[] = {
        {std::int32_t{1}, "int"},          {std::int64_t{1}, "long"}, {2.0, "double"},
        {std::int8_t{1}, "byte"},          {"text", "String"},        {owned, "String"},
        {std::string_view("v"), "String"},
    };
    // An exact match must beat widening: an int8_t would also fit the int, long and double
    // overloads, yet "byte" has to be chosen.
    for (const Case& c : cases) {
        const java::Arg args[] = {c.arg};
        EXPECT_EQ(probe.CallStaticWith<java::Text>("pick", args), c.chosen) << c.chosen;
    }
}

TEST_F(ArgumentsTest, PrimitivesWidenAsJavaWouldButNeverNarrow) {
    java::Class probe(kProbe);
    // The second parameter is floating point, so the int 4 comes back as "4.0".
    EXPECT_EQ(probe.CallStatic<java::Text>("widened", 3, 4), "3/4.0");
    EXPECT_EQ(probe.CallStatic<java::Text>("widened", std::int8_t{3}, std::int64_t{4}), "3/4.0");
    // The second argument would fit, but 1.5 would have to be narrowed for the first parameter, so
    // the whole call is refused.
    EXPECT_THROW(probe.CallStatic<java::Text>("widened", 1.5, 2.0), java::NoSuchMember);
    // Numbers and bools are not turned into text to make a call fit.
    EXPECT_THROW(probe.CallStatic<java::Text>("echo", 1), java::NoSuchMember);
    EXPECT_THROW(probe.CallStatic<std::int32_t>("length", true), java::NoSuchMember);
}

TEST_F(ArgumentsTest, ParametersDeclaredWithASupertypeOrInterfaceAreFound) {
    java::Class probe(kProbe);
    EXPECT_EQ(probe.CallStatic<java::Text>("describe", "x"), "java.lang.String");
    EXPECT_EQ(probe.CallStatic<std::int32_t>("length", "four"), 4);
    // String.valueOf also has a char[] overload and primitive ones. A probe object fits only the
    // Object one, which returns its toString(), "Probe(p)".
    EXPECT_EQ(java::Class("java.lang.String")
                  .CallStatic<java::Text>("valueOf", java::Object(kProbe, "p")),
              "Probe(p)");
}

TEST_F(ArgumentsTest, EquallySpecificOverloadsAreAnAmbiguityError) {
    java::Class probe(kProbe);
    try {
        // Two texts fit more than one tie overload, and no overload is at least as specific in
        // both positions.
        probe.CallStatic<java::Text>("tie", "a", "b");
        FAIL();
    } catch (const java::NoSuchMember& e) {
        EXPECT_NE(std::string(e.what()).find("ambiguous"), std::string::npos) << e.what();
    }
    // A probe object is no String, so overloads that want a String in second place drop out and
    // one choice remains.
    EXPECT_EQ(probe.CallStatic<java::Text>("tie", "a", java::Object(kProbe)), "String,Object");
}

TEST_F(ArgumentsTest, TextCrossesUnchangedAndInvalidBytesBecomeReplacementCharacters) {
    java::Class probe(kProbe);
    struct Case {
        // A std::string carries its own length, which the row with a zero byte inside needs:
        // "a\0b" is 3 bytes, not 1.
        std::string in;
        std::string out;
        // Java's length() counts UTF-16 units, not bytes or characters: the emoji is 4 bytes in
        // UTF-8 and 2 units here.
        std::int32_t utf16Length;
    };
    const Case cases[] = {
        {"plain", "plain", 5},
        {std::string("a\0b", 3), std::string("a\0b", 3), 3},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 3},                // été
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 2},                  // one emoji, a surrogate pair
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", 2},  // 中文
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         3},                                                          // not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // a surrogate's bytes
        {"cut\xE4\xB8", "cut\xEF\xBF\xBD\xEF\xBF\xBD", 5},            // truncated sequence
    };
    // In the invalid rows each bad byte becomes its own U+FFFD: C0 AF gives 2, ED A0 80 gives 3,
    // and "cut" with two leftover bytes gives 3 + 2 = 5 units.
    for (const Case& c : cases) {
        EXPECT_EQ(probe.CallStatic<java::Text>("echo", c.in), c.out);
        EXPECT_EQ(probe.CallStatic<std::int32_t>("length", c.in), c.utf16Length);
    }
    // Long text must come back whole, so a conversion limited by a fixed-size buffer would fail
    // here.
    const std::string big(100000, 'x');
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", big), big);
}

TEST_F(ArgumentsTest, LargeStringArraysStayWithinTheCallsLocalFrame) {
    // The array needs a Java string for each element. If their local references piled up beyond
    // the frame's capacity, -Xcheck:jni would print a warning and TearDown would fail the test.
    const std::vector<std::string> many(40, "z");
    // "40:" is 3 characters, followed by 40 letters and 39 separators: 82 in all.
    EXPECT_EQ(java::Class(kProbe).CallStatic<java::Text>("joined", many)->size(), 3u + 40 + 39);
}

}  // namespace
