// The generic-reference routine under a real VM: its Java calls fail early (they are there to
// be compiled in, not to succeed), and it must end quietly, leave no Java exception pending
// and still make its root object.
#include "AOTGenericRef/StartupGenericReferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "AOTGenericRef/AOTGenericMethodReferences.h"
#include "AOTGenericRef/GenericReferenceCalls.h"
#include "SdkJava.h"
#include "engine/LogCapture.h"
#include "engine/Object.h"
#include "java/Bridge.h"

namespace {

using sdktest::Journal;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ids grow by one per engine object, so the gap between two probes counts what was made.
std::int64_t NextInstanceId() {
    return engine::Object().instanceId();
}

class StartupGenericReferencesTest : public sdktest::VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        Journal::Clear();
        Journal::LaunchActivity("generic.refs");
    }
    void TearDown() override {
        Journal::Clear();
        VmTest::TearDown();
    }
};

// The System and Object groups fail at a form the JDK cannot answer (a boolean from
// getProperty, a static toString on Object); that ends the Java groups before the activity
// group, so the activity is never asked anything, while the root object is still made.
TEST_F(StartupGenericReferencesTest, BothRoutinesEndQuietlyAtTheFirstFailingCall) {
    const std::function<void()> routines[] = {
        [] { aot::StartupGenericReferences::Run(); },
        [] { aot::AOTGenericMethodReferences::ForceAOTGenericReferences(); },
    };
    for (const auto& routine : routines) {
        engine::LogCapture log;
        const std::int64_t before = NextInstanceId();
        routine();
        EXPECT_EQ(NextInstanceId() - before, 2);
        EXPECT_THAT(Journal::Calls(), IsEmpty());
        EXPECT_THAT(log.texts(), IsEmpty());
    }
}

TEST_F(StartupGenericReferencesTest, EachJavaGroupThrowsAtItsFirstFailingCall) {
    EXPECT_THROW(aot::GenericReferenceCalls::JavaSystem(false), java::JavaError);
    EXPECT_THROW(aot::GenericReferenceCalls::JavaObject(false), java::JavaError);
    EXPECT_THAT(Journal::Calls(), IsEmpty());
}

TEST_F(StartupGenericReferencesTest, ActivityGroupAsksTheActivityOnlyWhenThereIsOne) {
    // Two package-name calls, then the static toString the activity's class does not have.
    EXPECT_THROW(aot::GenericReferenceCalls::PlayerActivity(), java::NoSuchMember);
    EXPECT_THAT(Journal::Methods(), ElementsAre("getPackageName", "getPackageName"));

    Journal::Clear();
    Journal::ClearActivity();
    aot::GenericReferenceCalls::PlayerActivity();
    EXPECT_THAT(Journal::Calls(), IsEmpty());
}

}  // namespace
