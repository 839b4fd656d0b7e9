// AndroidSDKBridge's activity and manager look-ups, from a process where neither has been
// found yet: what they do before there is anything to find, that an empty result is looked
// for again, and that once found they are kept. The caches live for the process, so this
// program holds this one test only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AOTBootstrap/sdk/AndroidSDKBridge.h"
#include "SdkCases.h"
#include "SdkJava.h"
#include "core/Error.h"

namespace {

using aot::AndroidSDKBridge;
using sdktest::ActivityText;
using sdktest::Journal;
using sdktest::JournalArg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AndroidSDKBridgeLookupTest : public sdktest::VmTest {};

std::vector<JournalArg> Activity(std::string_view packageName) {
    return {{"Activity", ActivityText(packageName)}};
}

TEST_F(AndroidSDKBridgeLookupTest, LooksUpOnceAndDoesNotKeepAnEmptyResult) {
    Journal::Clear();
    Journal::ClearActivity();

    // No activity: every operation is a null-reference error before any Java method runs.
    for (const sdktest::Case& c : sdktest::SingleCallCases()) {
        SCOPED_TRACE(c.operation);
        EXPECT_THROW(c.call(), core::NullReferenceError);
    }
    EXPECT_THAT(Journal::Calls(), IsEmpty());
    // The data objects are filled first; the missing activity stops the call to the manager.
    EXPECT_THROW(AndroidSDKBridge::WanCMSSetRoleInfo("r", "", "", "", "", "", "", "", "", "", "",
                                                     "", "", "", "", "", "", "sign"),
                 core::NullReferenceError);
    EXPECT_EQ(Journal::Methods().size(), 18u);
    EXPECT_EQ(Journal::Methods().back(), "setSign");

    // An activity that starts later is found (nothing empty was remembered), here by the
    // manager's look-up. A manager that is not there is asked for again each time; the first
    // activity found is kept, even when the player has moved on.
    Journal::Clear();
    Journal::LaunchActivity("first.activity");
    Journal::SetNull("getInstance");
    EXPECT_THROW(AndroidSDKBridge::WanCMSInit(), core::NullReferenceError);
    Journal::LaunchActivity("second.activity");
    EXPECT_THROW(AndroidSDKBridge::WanCMSExit(), core::NullReferenceError);
    {
        const auto calls = Journal::Calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.method, "getInstance");
            EXPECT_EQ(call.args, Activity("first.activity"));
        }
    }

    // Kept even when the player has none.
    Journal::Clear();
    Journal::ClearActivity();
    AndroidSDKBridge::QuickLogin();
    EXPECT_THAT(Journal::Methods(), ElementsAre("requestLogin"));

    // A manager that appears is kept: the first call asks for it, later ones do not.
    Journal::Clear();
    AndroidSDKBridge::WanCMSInit();
    AndroidSDKBridge::WanCMSLogin();
    EXPECT_EQ(AndroidSDKBridge::WanCMSExit(), 1);
    const auto calls = Journal::Calls();
    ASSERT_EQ(calls.size(), 4u);
    const char* methods[] = {"getInstance", "init", "login", "showExitDialod"};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].method, methods[i]);
        EXPECT_EQ(calls[i].args, Activity("first.activity"));
    }
}

}  // namespace
