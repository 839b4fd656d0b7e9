// java::Class: opening by name, static typed calls and fields of every result type.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "java/Bridge.h"
#include "java/JavaTestVm.h"

namespace {

// Opens JDK classes and one probe class by name, then calls static methods, reads and writes
// static fields, and tests instances through the handle. The template argument of a call names the
// C++ type wanted, and the Java value is widened, boxed or converted to it. Static fields belong
// to the VM, which lives as long as the process, so the test that writes them restores them before
// it ends. Two handles for one name are separate references to the same Java class.
constexpr const char* kProbe = "org.aotengine.probe.Probe";

class ClassTest : public javatest::VmTest {};

TEST_F(ClassTest, OpensByDottedOrSlashedNameAndReportsTheDottedOne) {
    java::Class dotted("java.lang.System");
    java::Class slashed("java/lang/System");
    EXPECT_EQ(dotted.name(), "java.lang.System");
    EXPECT_EQ(slashed.name(), "java.lang.System");
    // References to one class can have different pointer values, so identity is asked of the VM,
    // not tested with ==.
    EXPECT_TRUE(java::Vm::Env()->IsSameObject(dotted.get(), slashed.get()));
    // The '$' of a nested class is part of its binary name and must be kept; only slashes become
    // dots.
    java::Class nested("java.util.Map$Entry");
    EXPECT_EQ(nested.name(), "java.util.Map$Entry");
}

TEST_F(ClassTest, AMissingClassIsNoSuchClassNamingIt) {
    // The explicit length 17 is 13 characters, a zero byte and 3 more; without it the string would
    // end at "java.lang.Sys". The literal with "ber" is split because a hex escape takes in every
    // hex digit that follows, here "be".
    const std::string names[] = {"com.example.Missing",
                                 "",
                                 std::string("java.lang.Sys\0tem", 17),
                                 "a b",
                                 "java.lang.String[]",
                                 "com.example.\xC3\x9C"
                                 "ber",
                                 "com.example.\xFF"};
    for (const std::string& name : names) {
        try {
            java::Class missing(name);
            // ADD_FAILURE lets the loop go on to the remaining names, where FAIL would leave the
            // test.
            ADD_FAILURE() << "opened " << name;
        } catch (const java::NoSuchClass& e) {
            // The exception must carry the name exactly as given, including the zero byte and the
            // byte that is not UTF-8.
            EXPECT_EQ(e.className(), name);
            EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
        }
    }
    // The VM is usable afterwards: the loader's exception was cleared.
    EXPECT_EQ(java::Class("java.lang.Integer").GetStatic<std::int32_t>("MAX_VALUE"), 2147483647);
}

TEST_F(ClassTest, ANonAsciiNameIsFound) {
    // "Größe" and U+1D49C, which modified UTF-8 would spell as two 3-byte surrogates.
    const std::string name =
        "org.aotengine.probe.Probe$Gr\xC3\xB6\xC3\x9F"
        "e\xF0\x9D\x92\x9C";
    java::Class cls(name);
    // The name must come back in standard UTF-8, with U+1D49C as one 4-byte sequence.
    EXPECT_EQ(cls.name(), name);
    EXPECT_EQ(cls.CallStatic<std::int32_t>("value"), 3);
}

TEST_F(ClassTest, StaticCallsGiveEveryResultType) {
    java::Class probe(kProbe);
    EXPECT_EQ(probe.CallStatic<std::int8_t>("byteValue"), 42);
    EXPECT_EQ(probe.CallStatic<std::int32_t>("byteValue"), 42);  // widened
    // 300 does not fit a byte, so a result cut to 8 bits would show as 44.
    EXPECT_EQ(probe.CallStatic<std::int32_t>("shortValue"), 300);
    EXPECT_EQ(probe.CallStatic<std::int64_t>("longValue"), std::int64_t{1} << 40);
    EXPECT_EQ(probe.CallStatic<double>("doubleValue"), 2.5);
    // 2 to the power 40 is exactly representable as a double, so the comparison needs no
    // tolerance.
    EXPECT_EQ(probe.CallStatic<double>("longValue"), 1099511627776.0);
    EXPECT_EQ(probe.CallStatic<bool>("isNull", nullptr), true);
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", "hi"), "hi");
    EXPECT_EQ(probe.CallStatic<java::Bytes>("bytes", "AZ"), (std::vector<std::uint8_t>{65, 90}));
    // A null byte[] comes back absent, not as an empty vector.
    EXPECT_EQ(probe.CallStatic<java::Bytes>("bytes", std::nullopt), std::nullopt);
    java::Object child = probe.New("root").Call<java::Object>("child", "leaf");
    EXPECT_EQ(child.className(), kProbe);
    EXPECT_EQ(child.Get<java::Text>("label"), "root/leaf");
    // Without a template argument the call expects a void method.
    probe.CallStatic("resetCalls");
    EXPECT_EQ(probe.GetStatic<std::int32_t>("CALLS"), 0);
    probe.CallStatic<java::AnyObject>("echo", "discarded");  // a result the caller ignores

    // Asking for AnyObject boxes a primitive result, so the long arrives as a java.lang.Long.
    java::AnyObject boxed = probe.CallStatic<java::AnyObject>("longValue");
    EXPECT_EQ(boxed.className(), "java.lang.Long");
    EXPECT_EQ(boxed.ToText(), "1099511627776");
    EXPECT_EQ(probe.CallStatic<java::AnyObject>("echo", "s").className(), "java.lang.String");
    EXPECT_TRUE(probe.CallStatic<java::AnyObject>("echo", std::nullopt).isNull());
}

TEST_F(ClassTest, StaticFieldsReadAsEveryTypeAndCanBeSet) {
    java::Class probe(kProbe);
    // These reads expect the initial values, so they hold only if earlier code that wrote the
    // fields put them back.
    EXPECT_EQ(probe.GetStatic<std::int32_t>("COUNT"), 7);
    EXPECT_EQ(probe.GetStatic<std::int64_t>("BIG"), std::int64_t{1} << 40);
    EXPECT_EQ(probe.GetStatic<std::int8_t>("SMALL"), -5);
    EXPECT_EQ(probe.GetStatic<double>("RATIO"), 0.25);
    EXPECT_EQ(probe.GetStatic<bool>("FLAG"), true);
    EXPECT_EQ(probe.GetStatic<java::Text>("NAME"), "probe");
    EXPECT_EQ(probe.GetStatic<java::Text>("NOTHING"), std::nullopt);
    EXPECT_EQ(probe.GetStatic<java::Bytes>("BYTES"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(probe.GetStatic<java::Object>("THING").className(), "java.lang.StringBuilder");
    EXPECT_EQ(probe.GetStatic<java::AnyObject>("COUNT").ToText(), "7");
    EXPECT_EQ(java::Class("java.lang.System").GetStatic<java::Object>("out").className(),
              "java.io.PrintStream");

    probe.SetStatic("COUNT", 9);
    probe.SetStatic("BIG", 3);  // an int widens into a long field
    probe.SetStatic("NAME", std::nullopt);
    EXPECT_EQ(probe.GetStatic<std::int32_t>("COUNT"), 9);
    EXPECT_EQ(probe.GetStatic<std::int64_t>("BIG"), 3);
    EXPECT_EQ(probe.GetStatic<java::Text>("NAME"), std::nullopt);
    // Restores the initial values, since the fields outlive this test and others read them.
    probe.SetStatic("COUNT", 7);
    // The int64_t matters: shifting a 32-bit int by 40 is undefined.
    probe.SetStatic("BIG", std::int64_t{1} << 40);
    probe.SetStatic("NAME", "probe");
}

TEST_F(ClassTest, NonPublicStaticMethodsAreFound) {
    // A lookup limited to public methods would throw NoSuchMember here.
    EXPECT_EQ(java::Class(kProbe).CallStatic<java::Text>("secret"), "hidden");
}

TEST_F(ClassTest, IsInstanceFollowsTheHierarchy) {
    java::Class charSequence("java.lang.CharSequence");
    java::Object builder("java.lang.StringBuilder", "x");
    EXPECT_TRUE(charSequence.IsInstance(builder));
    EXPECT_FALSE(java::Class("java.lang.Number").IsInstance(builder));
    // A null object is an instance of nothing, as with Java's instanceof. Raw JNI IsInstanceOf
    // answers true for null, so null needs handling of its own.
    EXPECT_FALSE(charSequence.IsInstance(java::Object()));
}

TEST_F(ClassTest, AHandleMovesAndTheClassCacheOutlivesIt) {
    java::Class first(kProbe);
    // From here on only moved may be used; the reference has left first.
    java::Class moved = std::move(first);
    EXPECT_EQ(moved.CallStatic<std::int32_t>("length", "abc"), 3);
    {
        java::Class again(kProbe);  // found in the cache, with a reference of its own
        // Both handles are alive, so their references must differ; a shared one would be released
        // twice.
        EXPECT_NE(again.get(), moved.get());
        EXPECT_TRUE(java::Vm::Env()->IsSameObject(again.get(), moved.get()));
    }
    // The inner handle is gone by now, and its release must not have touched the reference that
    // moved holds.
    EXPECT_EQ(moved.CallStatic<std::int32_t>("length", "abcd"), 4);
}

}  // namespace
