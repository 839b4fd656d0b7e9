// A process without a Java VM: every bridge call must fail with the one clear error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "java/Bridge.h"

namespace {

TEST(NoVm, EveryEntryPointThrowsNoVmWithAClearMessage) {
    ASSERT_FALSE(java::Vm::Exists());
    EXPECT_EQ(java::Vm::EnvOrNull(), nullptr);

    const std::function<void()> calls[] = {
        [] { java::Vm::Env(); },
        [] { java::Class system("java.lang.System"); },
        [] { java::Class player(java::kPlayerClass); },
        [] { java::Object object("java.lang.Object"); },
        [] { java::Object::New("java.lang.StringBuilder", {}); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a bridge call without a VM returned";
        } catch (const java::NoVm& e) {
            EXPECT_NE(std::string(e.what()).find("no Java VM"), std::string::npos) << e.what();
            EXPECT_FALSE(e.stackText().empty());
        }
    }
    // Still none afterwards: a failed call starts nothing.
    EXPECT_FALSE(java::Vm::Exists());
}

TEST(NoVm, ANullObjectIsANullReferenceEvenWithoutAVm) {
    java::Object none;
    EXPECT_THROW(none.Call<java::Text>("toString"), core::NullReferenceError);
    EXPECT_THROW(none.Get<java::Object>("field"), java::NullObjectError);
    java::AnyObject any;
    EXPECT_EQ(any.ToText(), std::nullopt);
}

TEST(NoVm, NoVmIsAJavaErrorAndACoreError) {
    try {
        java::Class system("java.lang.System");
        FAIL();
    } catch (const core::Error& e) {
        EXPECT_NE(dynamic_cast<const java::JavaError*>(&e), nullptr);
    }
}

// Last: the JVM refuses an option it does not know, and the process is left without a VM.
TEST(NoVm, ARefusedStartIsAClearErrorAndLeavesNoVm) {
    java::VmOptions options;
    options.extraOptions = {"-XX:+NoSuchOptionAnywhere"};
    options.output = [](std::string_view) {};
    try {
        java::Vm::Create(options);
        FAIL() << "the VM started with an unknown option";
    } catch (const java::VmStartError& e) {
        EXPECT_NE(std::string(e.what()).find("-XX:+NoSuchOptionAnywhere"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(java::Vm::Exists());
    EXPECT_THROW(java::Class("java.lang.System"), java::NoVm);
}

}  // namespace
