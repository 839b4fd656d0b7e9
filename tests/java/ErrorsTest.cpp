// Errors: Java exceptions, missing members, wrong types; each cleared so the next call works.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "java/Bridge.h"
#include "java/JavaTestVm.h"

namespace {

// Makes bridge calls fail and checks the C++ exception type, the details it carries and that the
// VM still works afterwards. Something thrown in Java arrives as java::JavaException with its
// class, message and stack. A member that is absent or whose types do not fit gives
// java::NoSuchMember, and a refused call must not have run any Java method. An unknown class gives
// java::NoSuchClass. Java state such as the probe's call counter is shared across the process, so
// it is compared with a value read beforehand.
constexpr const char* kProbe = "org.aotengine.probe.Probe";

// Looks for a fragment, so the tests need not fix the full wording of a message or stack trace.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The inherited check on VM output matters here: -Xcheck:jni reports a JNI call made with an
// exception still pending, and that alone fails the test.
class ErrorsTest : public javatest::VmTest {};

TEST_F(ErrorsTest, AJavaExceptionBecomesJavaExceptionAndTheNextCallWorks) {
    java::Class probe(kProbe);
    try {
        probe.CallStatic<java::Text>("fail", "boom");
        FAIL();
    } catch (const java::JavaException& e) {
        // javaClass() is the class of the exception thrown, while className() below is the class
        // the call was made on.
        EXPECT_EQ(e.javaClass(), "java.lang.IllegalStateException");
        EXPECT_EQ(e.javaMessage(), "boom");
        EXPECT_EQ(e.className(), kProbe);
        EXPECT_EQ(e.member(), "fail");
        EXPECT_TRUE(Contains(e.what(), "java.lang.IllegalStateException")) << e.what();
        EXPECT_TRUE(Contains(e.what(), "Probe.fail")) << e.what();
        EXPECT_TRUE(Contains(e.what(), "boom")) << e.what();
        EXPECT_TRUE(Contains(e.javaStackText(), "at org.aotengine.probe.Probe.fail"))
            << e.javaStackText();
        EXPECT_FALSE(e.stackText().empty());
    }
    // Asks JNI directly whether an exception is still pending, before the next bridge call is
    // made.
    EXPECT_FALSE(java::Vm::Env()->ExceptionCheck());
    EXPECT_EQ(probe.CallStatic<java::Text>("echo", "after"), "after");
}

TEST_F(ErrorsTest, AThrowingConstructorIsAJavaExceptionAndMakesNoObject) {
    try {
        // The bool decides whether this constructor throws: true refuses, false builds the object.
        java::Object made(kProbe, "x", true);
        FAIL();
    } catch (const java::JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.IllegalArgumentException");
        EXPECT_EQ(e.javaMessage(), "refused x");
        // "<init>" is the JVM's own name for a constructor.
        EXPECT_EQ(e.member(), "<init>");
    }
    // The same constructor with false must work after the failure, which shows that it was the
    // exception and not the lookup that stopped the first attempt.
    EXPECT_EQ(java::Object(kProbe, "y", false).Get<java::Text>("label"), "y");
}

TEST_F(ErrorsTest, CheckedExceptionsKeepTheirCauseAndANullMessageStaysAbsent) {
    java::Class probe(kProbe);
    try {
        probe.CallStatic("failChecked", "disk");
        FAIL();
    } catch (const java::JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.io.IOException");
        // The outer exception is the IOException; its cause is visible only through the Java stack
        // text.
        EXPECT_TRUE(Contains(e.javaStackText(), "Caused by: java.lang.IllegalArgumentException"))
            << e.javaStackText();
    }
    try {
        probe.CallStatic<java::Text>("fail", std::nullopt);
        FAIL();
    } catch (const java::JavaException& e) {
        // A null message stays distinct from an empty one and from the text "null".
        EXPECT_EQ(e.javaMessage(), std::nullopt);
    }
}

// The VM initialises a class when it is opened, so that is where its initialiser's failure
// shows; it is not a missing class.
TEST_F(ErrorsTest, AFailingClassInitialiserIsAJavaExceptionEachTime) {
    // This must be the first use of the class in the process. The JVM runs a static initialiser
    // once and marks the class as unusable if it throws, so the order of the two attempts decides
    // which error each one sees.
    const char* broken = "org.aotengine.probe.Probe$Broken";
    try {
        java::Class cls(broken);
        FAIL();
    } catch (const java::JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.ExceptionInInitializerError");
        EXPECT_TRUE(Contains(e.javaStackText(), "initialiser failed")) << e.javaStackText();
    }
    // The initialiser does not run again: the JVM now answers with NoClassDefFoundError, which
    // must still arrive as a JavaException and not as NoSuchClass.
    try {
        java::Class cls(broken);
        FAIL();
    } catch (const java::JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.NoClassDefFoundError");
        EXPECT_TRUE(Contains(e.what(), "Could not initialize")) << e.what();
    }
}

TEST_F(ErrorsTest, MissingMembersNameTheClassTheMemberAndWhatIsDeclared) {
    java::Class probe(kProbe);
    try {
        probe.CallStatic<java::Text>("noSuchMethod", 1, "x");
        FAIL();
    } catch (const java::NoSuchMember& e) {
        EXPECT_EQ(e.className(), kProbe);
        // The signature is built from the Java types of the arguments passed: 1 gives int and "x"
        // gives String.
        EXPECT_EQ(e.member(), "noSuchMethod(int, String)");
        EXPECT_TRUE(Contains(e.what(), "no method of that name")) << e.what();
    }
    try {
        // The name exists but takes one argument, so the message lists the declared signature to
        // show what would fit.
        probe.CallStatic<java::Text>("echo", "a", "b");
        FAIL();
    } catch (const java::NoSuchMember& e) {
        EXPECT_TRUE(Contains(e.what(), "static echo(java.lang.String)")) << e.what();
    }
    // Static and instance methods are told apart.
    EXPECT_THROW(probe.CallStatic<java::Text>("getLabel"), java::NoSuchMember);
    // The opposite direction: echo is static, so a call on an object does not find it.
    EXPECT_THROW(java::Object(kProbe).Call<java::Text>("echo", "x"), java::NoSuchMember);
    EXPECT_THROW(probe.New(1, 2, 3), java::NoSuchMember);
    EXPECT_THROW(probe.GetStatic<std::int32_t>("missing"), java::NoSuchMember);
    EXPECT_THROW(probe.GetStatic<java::Text>("label"), java::NoSuchMember);  // instance field
    // COUNT is static, so reading it through an object is refused, just as the instance field
    // label is through the class.
    EXPECT_THROW(java::Object(kProbe).Get<std::int32_t>("COUNT"), java::NoSuchMember);
}

TEST_F(ErrorsTest, AResultOrFieldOfTheWrongTypeIsRefused) {
    java::Class probe(kProbe);
    // Other tests may have raised or reset the counter, so the checks below are relative to this
    // value.
    const std::int32_t callsBefore = probe.GetStatic<std::int32_t>("CALLS");
    struct Case {
        const char* what;
        // Holds the call back until the loop runs it inside its try block; made while the table is
        // built, it would throw out of the test.
        std::function<void()> call;
    };
    // Declared types decide, not values: COUNT holds 7, which would fit a byte, and 1.0 would fit
    // an int, yet both are refused. The result type must be checked before the call: in the "int
    // as void" row, counted would otherwise run and raise CALLS.
    const Case cases[] = {
        {"String as bool", [&] { probe.CallStatic<bool>("echo", "x"); }},
        {"String as int", [&] { probe.CallStatic<std::int32_t>("echo", "x"); }},
        {"String as byte[]", [&] { probe.CallStatic<java::Bytes>("echo", "x"); }},
        {"long as int", [&] { probe.CallStatic<std::int32_t>("longValue"); }},
        {"double as long", [&] { probe.CallStatic<std::int64_t>("doubleValue"); }},
        {"int as byte", [&] { probe.GetStatic<std::int8_t>("COUNT"); }},
        {"void as object", [&] { probe.CallStatic<java::AnyObject>("failChecked", "x"); }},
        {"int as void", [&] { probe.CallStatic("counted"); }},
        {"String as void", [&] { probe.CallStatic<void>("echo", "x"); }},
        {"instance int as void", [&] { java::Object(kProbe).Call("add", 1, 2); }},
        {"Object as String", [&] { probe.GetStatic<java::Text>("THING"); }},
        {"int field as text", [&] { probe.GetStatic<java::Text>("COUNT"); }},
        {"text into an int field", [&] { probe.SetStatic("COUNT", "9"); }},
        {"null into an int field", [&] { probe.SetStatic("COUNT", nullptr); }},
        {"double into an int field", [&] { probe.SetStatic("COUNT", 1.0); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const java::NoSuchMember& e) {
            EXPECT_EQ(e.className(), kProbe) << c.what;
        }
    }
    // The three refused writes must have left the field as it was.
    EXPECT_EQ(probe.GetStatic<std::int32_t>("COUNT"), 7);
    EXPECT_EQ(probe.GetStatic<std::int32_t>("CALLS"), callsBefore) << "a refused call ran";
    // An accepted call raises the counter by exactly one, which shows that the equality above
    // would have noticed a call that ran.
    EXPECT_EQ(probe.CallStatic<std::int32_t>("counted"), callsBefore + 1);
}

TEST_F(ErrorsTest, ConstructingAnAbstractClassIsAJavaException) {
    // EXPECT_THROW also accepts types derived from the one named, so this and the next line leave
    // open which kind of JavaError arrives.
    EXPECT_THROW(java::Object("org.aotengine.probe.Probe$Shape"), java::JavaError);
    // Runnable is an interface and has no constructor at all, unlike an abstract class.
    EXPECT_THROW(java::Object("java.lang.Runnable"), java::JavaError);
    // Constructing an object opens its class first, so a missing class is reported as such and not
    // as a missing constructor.
    EXPECT_THROW(java::Object("com.example.Missing"), java::NoSuchClass);
}

}  // namespace
