// The Java stand-ins seen through the bridge: the player's current activity, the journal of
// calls, settable answers and throws, and the platform SDK's manager and data classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "java/Bridge.h"
#include "java/JavaTestVm.h"
#include "java/JournalReader.h"

namespace {

using javatest::JournalArg;
using javatest::JournalReader;

const java::Text kNull = std::nullopt;

class StandinsTest : public javatest::VmTest {
  protected:
    // The base fixture is set up first and torn down last, so the journal is used only in between.
    // Clearing comes before the launch, so a test starts with no calls or answers from the one
    // before.
    void SetUp() override {
        VmTest::SetUp();
        JournalReader::Clear();
        activity_ = JournalReader::LaunchActivity("com.aotengine.sample");
    }
    void TearDown() override {
        JournalReader::Clear();
        VmTest::TearDown();
    }
    // The launched activity; tests call it directly and compare it with the one the player class
    // holds.
    java::Object activity_;
};

TEST_F(StandinsTest, ThePlayersCurrentActivityIsTheLaunchedOne) {
    java::Class player(java::kPlayerClass);
    EXPECT_TRUE(player.GetStatic<java::Object>(java::kCurrentActivityField).IsSame(activity_));
    EXPECT_EQ(activity_.className(), "org.aotengine.standins.GameActivity");
    EXPECT_EQ(activity_.Call<java::Text>("getPackageName"), "com.aotengine.sample");
    // This empties the player's static field; the next read then gives a null handle, not an
    // error.
    JournalReader::ClearActivity();
    EXPECT_TRUE(player.GetStatic<java::Object>(java::kCurrentActivityField).isNull());
}

TEST_F(StandinsTest, TheJournalRecordsEachCallsTypesAndValuesInOrder) {
    // Two overloads share one name, and the recorded argument lists tell them apart: an int alone,
    // then an int and a String.
    activity_.Call<java::Text>("callFunc", 7);
    activity_.Call<java::Text>("callFunc", 8, "s");
    const std::vector<std::string> params{"a", "b", "c"};
    EXPECT_EQ(activity_.Call<std::int32_t>("callFunctionWithParams", 5, params), 3);
    std::vector<std::string> pay;
    for (int i = 0; i < 19; ++i)
        pay.push_back("p" + std::to_string(i));
    // Index 7 is null in place of "p7", so a null that is dropped or shifts its neighbours shows
    // up in the comparison below.
    java::Arg payArgs[19] = {pay[0],  pay[1],  pay[2],  pay[3],  pay[4],  pay[5],  pay[6],
                             nullptr, pay[8],  pay[9],  pay[10], pay[11], pay[12], pay[13],
                             pay[14], pay[15], pay[16], pay[17], pay[18]};
    activity_.CallWith<void>("requestPay", payArgs);

    const auto calls = JournalReader::Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, "callFunc");
    EXPECT_EQ(calls[0].args, (std::vector<JournalArg>{{"int", "7"}}));
    EXPECT_EQ(calls[1].args, (std::vector<JournalArg>{{"int", "8"}, {"String", "s"}}));
    EXPECT_EQ(calls[2].method, "callFunctionWithParams");
    EXPECT_EQ(calls[2].args, (std::vector<JournalArg>{{"int", "5"}, {"String[]", "[a, b, c]"}}));
    EXPECT_EQ(calls[3].method, "requestPay");
    ASSERT_EQ(calls[3].args.size(), 19u);
    for (int i = 0; i < 19; ++i) {
        // The null at index 7 is still recorded as a String, though its value carries no type.
        EXPECT_EQ(calls[3].args[i].type, "String");
        EXPECT_EQ(calls[3].args[i].value, i == 7 ? kNull : java::Text(pay[i])) << i;
    }
}

TEST_F(StandinsTest, AnswersComeFromWhatTestsSet) {
    EXPECT_EQ(activity_.Call<java::Text>("getUserId"), "user-1001");
    JournalReader::SetText("getUserId", "u-42");
    EXPECT_EQ(activity_.Call<java::Text>("getUserId"), "u-42");
    // A null set as the answer is an answer too: it does not fall back to the default "user-1001".
    JournalReader::SetText("getUserId", std::nullopt);
    EXPECT_EQ(activity_.Call<java::Text>("getUserId"), std::nullopt);
    JournalReader::SetText("getUserId", "u-43");  // a later answer replaces the null
    EXPECT_EQ(activity_.Call<java::Text>("getUserId"), "u-43");
    JournalReader::SetInt("getChannelType", 9);
    EXPECT_EQ(activity_.Call<std::int32_t>("getChannelType"), 9);
    JournalReader::SetBool("isFuncSupport", true);
    EXPECT_TRUE(activity_.Call<bool>("isFuncSupport", 3));
    // Clear drops set answers as well as recorded calls, so getChannelType goes from 9 back to 1.
    JournalReader::Clear();
    EXPECT_EQ(activity_.Call<std::int32_t>("getChannelType"), 1);
}

// A call that throws is still in the journal, so three calls are expected: the failed
// requestLogin, the failed getConfigValue and the requestLogin that works again. StopThrowing
// takes a method name and lifts the throw for that method.
TEST_F(StandinsTest, AnyMethodCanBeToldToThrowAfterRecordingTheCall) {
    JournalReader::ThrowOn("requestLogin", "java.lang.IllegalStateException", "login down");
    try {
        activity_.Call("requestLogin");
        FAIL();
    } catch (const java::JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.IllegalStateException");
        EXPECT_EQ(e.javaMessage(), "login down");
    }
    // IOException is a checked exception in Java, IllegalStateException is not; both arrive as
    // JavaException.
    JournalReader::ThrowOn("getConfigValue", "java.io.IOException", "checked");
    EXPECT_THROW(activity_.Call<java::Text>("getConfigValue", "k"), java::JavaException);
    JournalReader::StopThrowing("requestLogin");
    activity_.Call("requestLogin");
    const auto calls = JournalReader::Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "requestLogin");
    EXPECT_EQ(calls[1].args, (std::vector<JournalArg>{{"String", "k"}}));
    EXPECT_EQ(calls[2].method, "requestLogin");
}

TEST_F(StandinsTest, ThePlatformSdkManagerTakesTheActivityAndTheDataObjects) {
    java::Class managerClass("com.sum.qelvor.WsdkManger");
    // getInstance(Activity): a GameActivity fits the declared base class.
    java::Object manager = managerClass.CallStatic<java::Object>("getInstance", activity_);
    ASSERT_FALSE(manager.isNull());
    java::Object pay("com.sum.qelvor.domain.PayInfor");
    // The setters are recorded as well, which puts pay at index 4 of the journal, after
    // getInstance and these three.
    pay.Call("setCount", 3);
    pay.Call("setPrice", 6.0);
    pay.Call("setSign", std::nullopt);
    manager.Call("pay", activity_, pay);
    java::Object role("com.sum.qelvor.domain.RoleInfo");
    role.Call("setRoleId", "r1");
    manager.Call("setRoleInfo", role);
    JournalReader::SetInt("showExitDialod", 4);
    EXPECT_EQ(manager.Call<std::int32_t>("showExitDialod", activity_), 4);

    const auto calls = JournalReader::Calls();
    // getInstance, three setters on pay, pay itself, setRoleId, setRoleInfo and showExitDialod
    // make eight.
    ASSERT_EQ(calls.size(), 8u);
    const std::string activityText = "GameActivity(com.aotengine.sample)";
    EXPECT_EQ(calls[0].args, (std::vector<JournalArg>{{"Activity", activityText}}));
    EXPECT_EQ(calls[1].args, (std::vector<JournalArg>{{"int", "3"}}));
    EXPECT_EQ(calls[2].args, (std::vector<JournalArg>{{"double", "6.0"}}));
    EXPECT_EQ(calls[3].args, (std::vector<JournalArg>{{"String", kNull}}));
    EXPECT_EQ(calls[4].method, "pay");
    ASSERT_EQ(calls[4].args.size(), 2u);
    EXPECT_EQ(calls[4].args[1].type, "PayInfor");
    // A partial match: it shows that the object reached the manager with the values set before the
    // call.
    EXPECT_NE(calls[4].args[1].value->find("count=3, price=6.0"), std::string::npos);
    EXPECT_EQ(calls[5].args, (std::vector<JournalArg>{{"String", "r1"}}));
    EXPECT_EQ(calls[6].method, "setRoleInfo");
    ASSERT_EQ(calls[6].args.size(), 1u);
    EXPECT_EQ(calls[6].args[0].type, "RoleInfo");
    EXPECT_EQ(calls[7].method, "showExitDialod");

    // The same call that returned a manager above now gives a null handle.
    JournalReader::SetNull("getInstance");
    EXPECT_TRUE(managerClass.CallStatic<java::Object>("getInstance", activity_).isNull());
}

// The forms the boot layer's generic-reference routine uses, and which of them Java has.
TEST_F(StandinsTest, TheGenericReferenceFormsFindWhatJavaDeclares) {
    java::Class system("java.lang.System");
    // The requested result type takes part in the look-up. getProperty returns a String, which can
    // be read as Text, Object or AnyObject; asking for a bool, an integer or bytes finds no such
    // member instead of converting the text.
    EXPECT_TRUE(system.CallStatic<java::Text>("getProperty", "os.version").has_value());
    EXPECT_FALSE(system.CallStatic<java::Object>("getProperty", "os.version").isNull());
    EXPECT_FALSE(system.CallStatic<java::AnyObject>("getProperty", "os.version").isNull());
    EXPECT_THROW(system.CallStatic<bool>("getProperty", "os.version"), java::NoSuchMember);
    EXPECT_THROW(system.CallStatic<std::int32_t>("getProperty", "os.version"), java::NoSuchMember);
    EXPECT_THROW(system.CallStatic<std::int64_t>("getProperty", "os.version"), java::NoSuchMember);
    EXPECT_THROW(system.CallStatic<java::Bytes>("getProperty", "os.version"), java::NoSuchMember);
    // toString exists as an instance method, so neither a static call nor a static field read
    // finds it.
    EXPECT_THROW(system.CallStatic<java::Text>("toString"), java::NoSuchMember);
    EXPECT_THROW(system.GetStatic<java::Text>("toString"), java::NoSuchMember);
    EXPECT_FALSE(system.GetStatic<java::Object>("out").isNull());

    java::Object object("java.lang.Object");
    EXPECT_THROW(object.CallStatic<java::Text>("toString"), java::NoSuchMember);
    EXPECT_THROW(object.CallStatic<std::int8_t>("byteValue"), java::NoSuchMember);
    // Object's toString ends in a hash that varies, so just the fixed start is compared.
    EXPECT_TRUE(object.Call<java::Text>("toString")->starts_with("java.lang.Object@"));
    EXPECT_FALSE(object.Call<bool>("equals", nullptr));
    // An int result may be read as a 64-bit integer, and the value stays the same.
    EXPECT_EQ(object.Call<std::int64_t>("hashCode"), object.Call<std::int32_t>("hashCode"));
    // The argument count matters too: equals exists, but not without an argument.
    EXPECT_THROW(object.Call<bool>("equals"), java::NoSuchMember);
    EXPECT_THROW(object.Get<java::Text>("toString"), java::NoSuchMember);

    java::Object activity =
        java::Class(java::kPlayerClass).GetStatic<java::Object>(java::kCurrentActivityField);
    EXPECT_EQ(activity.Call<java::Text>("getPackageName"), "com.aotengine.sample");
    EXPECT_THROW(activity.CallStatic<java::Text>("toString"), java::NoSuchMember);
}

}  // namespace
