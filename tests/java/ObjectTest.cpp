// java::Object and java::AnyObject: construction, instance calls and fields, sharing, threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "java/Bridge.h"
#include "java/JavaTestVm.h"

namespace {

// Exercises object handles against a running VM, using a probe class whose members return known
// values. A test builds a probe, changes it through calls or field writes, and reads it back by
// another route, so that both routes are shown to reach the same Java object. The template
// argument picks the C++ result type, and several tests depend on the conversion it selects. Later
// tests cover null handles, shared copies, object arguments, boxing and use from several threads.
constexpr const char* kProbe = "org.aotengine.probe.Probe";

class ObjectTest : public javatest::VmTest {};

TEST_F(ObjectTest, ConstructorsAreChosenByTheirArguments) {
    // The label tells which constructor ran: no argument leaves "unnamed", a string is stored as
    // it is, and an int gives "number".
    EXPECT_EQ(java::Object(kProbe).Get<java::Text>("label"), "unnamed");
    EXPECT_EQ(java::Object(kProbe, "named").Get<java::Text>("label"), "named");
    java::Object numbered(kProbe, 5);
    EXPECT_EQ(numbered.Get<java::Text>("label"), "number");
    EXPECT_EQ(numbered.Get<std::int32_t>("number"), 5);
    // A null argument fits only the String constructor.
    EXPECT_EQ(java::Object(kProbe, std::nullopt).Get<java::Text>("label"), std::nullopt);
}

TEST_F(ObjectTest, InstanceCallsAndFields) {
    java::Object probe(kProbe, 10);
    // add includes the number field: 10 + 1 + 2 is 13 here, and after the field is set to 0 the
    // same call gives 3.
    EXPECT_EQ(probe.Call<std::int32_t>("add", 1, 2), 13);
    probe.Call("setLabel", "set by call");
    EXPECT_EQ(probe.Call<java::Text>("getLabel"), "set by call");
    probe.Set("label", "set as field");
    probe.Set("number", 0);
    EXPECT_EQ(probe.Call<java::Text>("getLabel"), "set as field");
    EXPECT_EQ(probe.Call<std::int32_t>("add", 1, 2), 3);
    // A primitive field read as AnyObject arrives boxed, so an int reports java.lang.Integer.
    EXPECT_EQ(probe.Get<java::AnyObject>("number").className(), "java.lang.Integer");
    // Static members reached through an object use its class.
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", "s"), "s");
    EXPECT_EQ(probe.GetStatic<std::int32_t>("COUNT"), 7);
    // Inherited methods: toString is the probe's own, hashCode comes from Object.
    EXPECT_EQ(probe.Call<java::Text>("toString"), "Probe(set as field)");
    // The hash differs from run to run, so the call passes by not throwing.
    probe.Call<std::int32_t>("hashCode");
}

// Each result type through each of an object's forms: its methods, its fields, and its class's
// static methods and fields.
TEST_F(ObjectTest, EveryResultTypeThroughEachFormOfAnObject) {
    java::Object probe(kProbe, "p");
    const java::Bytes raw = std::vector<std::uint8_t>{4, 5};
    const java::Bytes az = std::vector<std::uint8_t>{65, 90};

    // The new label is used further down: child("c") answers "q/c", and the field read expects
    // "q".
    probe.Call("setLabel", "q");
    EXPECT_EQ(probe.Call<java::Text>("getLabel"), "q");
    EXPECT_TRUE(probe.Call<bool>("isOn"));
    EXPECT_EQ(probe.Call<std::int32_t>("add", 1, 2), 3);
    // 1 << 41 is 2199023255552, too wide for 32 bits, so a result cut to an int would fail here.
    EXPECT_EQ(probe.Call<std::int64_t>("getWide"), std::int64_t{1} << 41);
    EXPECT_EQ(probe.Call<std::int8_t>("getTiny"), 9);
    EXPECT_EQ(probe.Call<double>("getHalf"), 0.5);
    EXPECT_EQ(probe.Call<java::Object>("child", "c").Get<java::Text>("label"), "q/c");
    EXPECT_EQ(probe.Call<java::Bytes>("getRaw"), raw);
    EXPECT_EQ(probe.Call<java::AnyObject>("getWide").ToText(), "2199023255552");

    EXPECT_EQ(probe.Get<java::Text>("label"), "q");
    EXPECT_TRUE(probe.Get<bool>("on"));
    // The String constructor leaves number at 0, which is also why add(1, 2) gave 3 above.
    EXPECT_EQ(probe.Get<std::int32_t>("number"), 0);
    EXPECT_EQ(probe.Get<std::int64_t>("wide"), std::int64_t{1} << 41);
    EXPECT_EQ(probe.Get<std::int8_t>("tiny"), 9);
    EXPECT_EQ(probe.Get<double>("half"), 0.5);
    EXPECT_EQ(probe.Get<java::Object>("own").Call<java::Text>("toString"), "own");
    EXPECT_EQ(probe.Get<java::Bytes>("raw"), raw);
    EXPECT_EQ(probe.Get<java::AnyObject>("half").ToText(), "0.5");

    probe.CallStatic("resetCalls");
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", "x"), "x");
    EXPECT_TRUE(probe.CallStatic<bool>("isNull", nullptr));
    EXPECT_EQ(probe.CallStatic<std::int32_t>("length", "abc"), 3);
    EXPECT_EQ(probe.CallStatic<std::int64_t>("longValue"), std::int64_t{1} << 40);
    EXPECT_EQ(probe.CallStatic<std::int8_t>("byteValue"), 42);
    EXPECT_EQ(probe.CallStatic<double>("doubleValue"), 2.5);
    // Asking for an Object does not change what came back: its runtime class is still String.
    EXPECT_EQ(probe.CallStatic<java::Object>("echo", "o").className(), "java.lang.String");
    EXPECT_EQ(probe.CallStatic<java::Bytes>("bytes", "AZ"), az);
    EXPECT_EQ(probe.CallStatic<java::AnyObject>("byteValue").className(), "java.lang.Byte");

    EXPECT_EQ(probe.GetStatic<java::Text>("NAME"), "probe");
    EXPECT_TRUE(probe.GetStatic<bool>("FLAG"));
    EXPECT_EQ(probe.GetStatic<std::int32_t>("COUNT"), 7);
    EXPECT_EQ(probe.GetStatic<std::int64_t>("BIG"), std::int64_t{1} << 40);
    EXPECT_EQ(probe.GetStatic<std::int8_t>("SMALL"), -5);
    EXPECT_EQ(probe.GetStatic<double>("RATIO"), 0.25);
    EXPECT_EQ(probe.GetStatic<java::Object>("THING").className(), "java.lang.StringBuilder");
    EXPECT_EQ(probe.GetStatic<java::Bytes>("BYTES"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(probe.GetStatic<java::AnyObject>("SMALL").ToText(), "-5");
}

// A member used on a null handle throws before any Java result exists, and the message has to
// contain the member's name. The later checks catch the error by its base type, as callers of the
// core library may do. isNull and IsSame are the exceptions here: both answer on a null handle,
// and two null handles count as the same.
TEST_F(ObjectTest, NullHandlesThrowNullObjectErrorNamingTheMember) {
    java::Object none;
    EXPECT_TRUE(none.isNull());
    try {
        none.Call("requestInit");
        FAIL();
    } catch (const java::NullObjectError& e) {
        EXPECT_NE(std::string(e.what()).find("requestInit"), std::string::npos) << e.what();
    }
    EXPECT_THROW(none.Get<std::int32_t>("number"), core::NullReferenceError);
    EXPECT_THROW(none.Set("number", 1), core::NullReferenceError);
    EXPECT_THROW(none.className(), core::NullReferenceError);
    EXPECT_TRUE(none.IsSame(java::Object()));
    // A method that answers null gives a null handle, not an error.
    EXPECT_TRUE(java::Class(kProbe).CallStatic<java::Object>("echo", std::nullopt).isNull());
}

TEST_F(ObjectTest, CopiesShareTheObjectAndOutliveTheOriginal) {
    java::Object copy;
    {
        java::Object original(kProbe, "shared");
        copy = original;
        EXPECT_TRUE(copy.IsSame(original));
        // Stronger than IsSame: the copy holds the very same reference, not a second one to the
        // same object.
        EXPECT_EQ(copy.get(), original.get());
    }
    EXPECT_EQ(copy.Get<java::Text>("label"), "shared");
    // IsSame compares identity, so another probe with an equal label does not match.
    EXPECT_FALSE(copy.IsSame(java::Object(kProbe, "shared")));
}

TEST_F(ObjectTest, ObjectsPassAsArgumentsByTheirClass) {
    java::Class probe(kProbe);
    java::Object builder("java.lang.StringBuilder", "abc");
    // describe(Object) and length(CharSequence): declared with a supertype and an interface.
    EXPECT_EQ(probe.CallStatic<java::Text>("describe", builder), "java.lang.StringBuilder");
    EXPECT_EQ(probe.CallStatic<std::int32_t>("length", builder), 3);
    // The StringBuilder is not a String, and pick answers "Object" for it although it is also a
    // CharSequence.
    EXPECT_EQ(probe.CallStatic<java::Text>("pick", builder), "Object");
    EXPECT_EQ(probe.CallStatic<bool>("isNull", java::Object()), true);
}

// The box class follows the primitive type that the Java method returns: 300 comes back as a Short
// and 1099511627776, which is 1 << 40, as a Long. References are not boxed, so a byte array keeps
// its own class, which the JVM names "[B".
TEST_F(ObjectTest, AnyObjectHoldsReferencesAndBoxedPrimitives) {
    java::Class probe(kProbe);
    struct Case {
        const char* method;
        const char* boxClass;
        const char* text;
    };
    const Case cases[] = {
        {"byteValue", "java.lang.Byte", "42"},
        {"shortValue", "java.lang.Short", "300"},
        {"longValue", "java.lang.Long", "1099511627776"},
        {"doubleValue", "java.lang.Double", "2.5"},
    };
    for (const Case& c : cases) {
        java::AnyObject value = probe.CallStatic<java::AnyObject>(c.method);
        EXPECT_EQ(value.className(), c.boxClass) << c.method;
        EXPECT_EQ(value.ToText(), c.text) << c.method;
    }
    EXPECT_EQ(probe.GetStatic<java::AnyObject>("FLAG").ToText(), "true");
    EXPECT_EQ(probe.GetStatic<java::AnyObject>("BYTES").className(), "[B");
}

TEST_F(ObjectTest, OtherThreadsAreAttachedAndWorkInParallelAndDetachWhenTheyEnd) {
    java::Class javaThread("java.lang.Thread");
    // Taken before the workers start, so the comparison at the end shows whether any of them is
    // still attached.
    const std::int32_t threadsBefore = javaThread.CallStatic<std::int32_t>("activeCount");
    java::Object shared(kProbe, 1);  // made here, used from every thread
    std::vector<std::thread> threads;
    // One int per thread: the workers write to separate elements and need no lock. A vector<bool>
    // would pack the flags together and make those writes race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the joins.
        threads.emplace_back([&, t] {
            java::Class probe(kProbe);
            for (int i = 0; i < 500; ++i) {
                // shared was built with number 1, so add(3, 10) has to give 14. Successes are
                // counted here and checked after the joins.
                if (probe.CallStatic<java::Text>("echo", std::to_string(t)) == std::to_string(t) &&
                    shared.Call<std::int32_t>("add", t, i) == t + i + 1) {
                    ++ok[t];
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(ok[t], 500) << "thread " << t;
    EXPECT_EQ(javaThread.CallStatic<std::int32_t>("activeCount"), threadsBefore);
}

}  // namespace
