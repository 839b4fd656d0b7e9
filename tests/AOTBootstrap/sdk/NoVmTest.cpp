// The SDK bridges and the generic-reference routine in a process that has no Java VM, as on a
// platform without Java: any Java call throws java::NoVm, so whatever returns normally here
// touched no Java.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "AOTBootstrap/sdk/AndroidSDKBridge.h"
#include "AOTBootstrap/sdk/QuickSDKNativeBridge.h"
#include "AOTBootstrap/sdk/WanCMSNativeBridge.h"
#include "AOTGenericRef/AOTGenericMethodReferences.h"
#include "AOTGenericRef/StartupGenericReferences.h"
#include "engine/LogCapture.h"
#include "engine/Object.h"
#include "java/Bridge.h"

namespace {

using aot::AndroidSDKBridge;
using ::testing::IsEmpty;

// The probe makes a temporary engine object and so uses up an id itself; callers must allow for
// that when subtracting.
std::int64_t NextInstanceId() {
    return engine::Object().instanceId();
}

TEST(NoVm, GenericReferenceRoutinesEndQuietlyAndStillMakeTheRootObject) {
    // Fatal precondition: with a VM present, the quiet endings below would prove nothing about a
    // platform without Java.
    ASSERT_FALSE(java::Vm::Exists());
    const std::function<void()> routines[] = {
        [] { aot::StartupGenericReferences::Run(); },
        [] { aot::AOTGenericMethodReferences::ForceAOTGenericReferences(); },
    };
    for (const auto& routine : routines) {
        engine::LogCapture log;
        const std::int64_t before = NextInstanceId();
        // With ids growing by one, a first probe of 10 makes the root object 11 and the second
        // probe 12. The expected gap is therefore 2; a gap of 1 would mean no root object.
        routine();
        // The failing Java groups do not take the root-object group with them.
        EXPECT_EQ(NextInstanceId() - before, 2);
        EXPECT_THAT(log.texts(), IsEmpty());
    }
    EXPECT_FALSE(java::Vm::Exists());
}

// The key is not empty, since an empty one returns before reaching Java and would not throw. The
// other calls cover a plain operation, one on the manager, and the setter-filled payment.
TEST(NoVm, BridgeOperationsLetTheJavaBridgesErrorThrough) {
    const std::function<void()> calls[] = {
        [] { AndroidSDKBridge::QuickInit(); },
        [] { AndroidSDKBridge::QuickGetConfigValue("key"); },
        [] { AndroidSDKBridge::WanCMSExit(); },
        [] {
            AndroidSDKBridge::WanCMSPay("1", 1, 1.0, "", "", "", "", "", "", "", "", "", "", "", "",
                                        "", "");
        },
    };
    for (const auto& call : calls) {
        EXPECT_THROW(call(), java::NoVm);
    }
}

// An attempt to reach Java would throw here and fail the test, so a normal return proves the key
// is checked first.
TEST(NoVm, ConfigValueOfAnEmptyOrAbsentKeyNeedsNoJava) {
    EXPECT_EQ(AndroidSDKBridge::QuickGetConfigValue(""), std::nullopt);
    EXPECT_EQ(AndroidSDKBridge::QuickGetConfigValue(std::nullopt), std::nullopt);
}

// Arguments mix absent, empty and negative values, with one call absent throughout. Returning at
// all is the main check, as a Java call would throw.
TEST(NoVm, NativeSideBridgesDoNothingWhateverTheirArguments) {
    using Q = aot::QuickSDKNativeBridge;
    using W = aot::WanCMSNativeBridge;
    Q::Init();
    Q::Login();
    Q::Logout();
    Q::Exit();
    Q::Pay(std::nullopt, "", "g", "d", "-1", "x", std::nullopt, "s", "r", "n", "l", "v", "p", "t",
           "u", "e");
    Q::CreateRole("r", std::nullopt, "", "s", "l", "v", "p", "t");
    Q::EnterGame("r", "n", "", "s", "l", "v", "p", std::nullopt);
    Q::UpdateRole(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt);
    W::Init();
    W::Login();
    W::Logout();
    W::Exit();
    W::ShowToolBar();
    W::HideToolBar();
    W::Pay("o", "a", "g", "i", "r", "n", "s", "sn", "l", "v", "p", "sign", std::nullopt);
    W::SetRoleInfo("r", "n", "s", "sn", "l", "f", "p", "v", std::nullopt, -1);
    EXPECT_FALSE(java::Vm::Exists());
}

}  // namespace
