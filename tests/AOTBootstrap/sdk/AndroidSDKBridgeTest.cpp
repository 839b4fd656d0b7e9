// AndroidSDKBridge against the Java stand-ins under -Xcheck:jni: what each operation hands to
// Java, what it gives back, the setter sequences of the platform SDK's data objects, and
// Java exceptions reaching the caller. The look-ups' caching is in AndroidSDKBridgeLookupTest,
// which needs a process of its own.
#include "AOTBootstrap/sdk/AndroidSDKBridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdkCases.h"
#include "SdkJava.h"
#include "engine/LogCapture.h"
#include "java/Bridge.h"

namespace {

using aot::AndroidSDKBridge;
using sdktest::Journal;
using sdktest::JournalArg;
using sdktest::JournalCall;
using sdktest::S;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture with two levels of preparation: the suite starts the VM and warms the bridge's look-ups
// once, then each test begins with an emptied journal. The exact call counts in the tests below,
// such as one call for a WanCMS operation, hold only because that warm-up has already happened.
class AndroidSDKBridgeTest : public sdktest::VmTest {
  protected:
    // A static function of this name hides any inherited one, so the VM has to be started
    // explicitly here, before the first Journal call needs it.
    static void SetUpTestSuite() {
        sdktest::StartVm();
        // The bridge keeps the first activity and manager it finds; find them now, so every
        // test sees only its own calls.
        Journal::LaunchActivity(sdktest::kPackage);
        // An activity must already be launched at this point: with none to find, this call would
        // throw a null-reference error instead of filling the look-up.
        AndroidSDKBridge::QuickInit();
        // The first WanCMS call also records a "getInstance" for the manager. Spending it here
        // keeps that extra entry out of whichever test would otherwise run first.
        AndroidSDKBridge::WanCMSInit();
    }
    void SetUp() override {
        VmTest::SetUp();
        // Drops the warm-up calls, and any answer, null or exception an earlier test prepared. The
        // activity and manager kept by the bridge are not affected.
        Journal::Clear();
    }
    void TearDown() override {
        Journal::Clear();
        VmTest::TearDown();
    }

    // GoogleTest builds a new fixture object for each test, so this capture starts empty every
    // time and does not cover what the suite set-up logged.
    engine::LogCapture log_;
};

TEST_F(AndroidSDKBridgeTest, EachOperationCallsItsJavaMethodWithItsArgumentsAndReturnsItsAnswer) {
    for (const sdktest::Case& c : sdktest::SingleCallCases()) {
        SCOPED_TRACE(c.operation);
        // Clearing comes before the answer is set, because it also discards prepared answers.
        // Three rows share "callFunc", so leftovers from one row could otherwise reach the next.
        Journal::Clear();
        sdktest::SetAnswer(c);
        const sdktest::Result result = c.call();
        // Variants are equal only when they hold the same alternative and value: an int 0 does not
        // match false, and a void operation matches only the empty state.
        EXPECT_EQ(result, c.answer);
        const std::vector<JournalCall> calls = Journal::Calls();
        // Fatal on purpose, since the next lines index the first call and an empty journal would
        // make that undefined.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, c.method);
        EXPECT_EQ(calls[0].args, c.args);
    }
    EXPECT_THAT(log_.texts(), IsEmpty());
}

// Reuses the table for its text-returning rows, overriding each prepared answer with a Java null.
TEST_F(AndroidSDKBridgeTest, AJavaNullResultComesBackAsNoString) {
    int textOperations = 0;
    for (const sdktest::Case& c : sdktest::SingleCallCases()) {
        if (!std::holds_alternative<java::Text>(c.answer))
            continue;
        SCOPED_TRACE(c.operation);
        ++textOperations;
        Journal::Clear();
        Journal::SetNull(c.method);
        // The expected value holds an absent text, which differs from both an empty string and the
        // no-result state. The QuickGetOaid row covers the empty string in the test above.
        EXPECT_EQ(c.call(), sdktest::Result(java::Text()));
    }
    // Keeps the loop from passing because the filter skipped everything. Adding or removing a row
    // with a text answer means changing this number.
    EXPECT_EQ(textOperations, 12);
}

// Comparing with nullopt also rejects a present but empty string, so an empty key must not come
// back as an empty value.
TEST_F(AndroidSDKBridgeTest, ConfigValueOfAnEmptyOrAbsentKeyIsNoStringWithoutCallingJava) {
    EXPECT_EQ(AndroidSDKBridge::QuickGetConfigValue(""), std::nullopt);
    EXPECT_EQ(AndroidSDKBridge::QuickGetConfigValue(std::nullopt), std::nullopt);
    EXPECT_THAT(Journal::Calls(), IsEmpty());
}

// The pay setters in the order the SDK expects, count as int and price as double, then "pay"
// with the activity and the filled object. extrasParams null: its setter still runs.
TEST_F(AndroidSDKBridgeTest, PayFillsThePayInformationInOrderThenCallsPay) {
    // The literal 6 is converted to double by the parameter, which is why the journal is expected
    // to read "6.0" and not "6".
    AndroidSDKBridge::WanCMSPay("amount", 3, 6, "cpOrderID", std::nullopt, "gameRoleBalance",
                                "goodsdesc", "goodsID", "goodsName", "partyName", "roleId",
                                "roleName", "serverId", "serverName", "userLevel", "vipLevel",
                                "sign-secret");
    const std::vector<JournalCall> calls = Journal::Calls();
    const std::vector<std::pair<const char*, JournalArg>> setters = {
        {"setAmount", S("amount")},       {"setCount", {"int", "3"}},
        {"setPrice", {"double", "6.0"}},  {"setCpOrderID", S("cpOrderID")},
        {"setExtrasParams", S(nullptr)},  {"setGameRoleBalance", S("gameRoleBalance")},
        {"setGoodsdesc", S("goodsdesc")}, {"setGoodsID", S("goodsID")},
        {"setGoodsName", S("goodsName")}, {"setPartyName", S("partyName")},
        {"setRoleId", S("roleId")},       {"setRoleName", S("roleName")},
        {"setServerId", S("serverId")},   {"setServerName", S("serverName")},
        {"setUserLevel", S("userLevel")}, {"setVipLevel", S("vipLevel")},
        {"setSign", S("sign-secret")},
    };
    // The extra call is the final "pay": 17 setters give 18 entries. Being fatal, this check also
    // guards the indexing below.
    ASSERT_EQ(calls.size(), setters.size() + 1);
    for (size_t i = 0; i < setters.size(); ++i) {
        SCOPED_TRACE(setters[i].first);
        EXPECT_EQ(calls[i].method, setters[i].first);
        EXPECT_THAT(calls[i].args, ElementsAre(setters[i].second));
    }
    const JournalCall& pay = calls.back();
    EXPECT_EQ(pay.method, "pay");
    // The object's text form repeats all 17 values, which shows that the object handed over is the
    // one the setters filled and not a fresh one.
    EXPECT_THAT(pay.args,
                ElementsAre(sdktest::TheActivity(),
                            JournalArg{"PayInfor",
                                       "PayInfor{amount=amount, count=3, price=6.0, "
                                       "cpOrderID=cpOrderID, extrasParams=null, "
                                       "gameRoleBalance=gameRoleBalance, goodsdesc=goodsdesc, "
                                       "goodsID=goodsID, goodsName=goodsName, "
                                       "partyName=partyName, roleId=roleId, roleName=roleName, "
                                       "serverId=serverId, serverName=serverName, "
                                       "userLevel=userLevel, vipLevel=vipLevel, "
                                       "sign=sign-secret}"}));
    // The sign and the order id are handed on, never written down.
    EXPECT_THAT(log_.texts(), IsEmpty());
}

TEST_F(AndroidSDKBridgeTest, RoleInfoFillsTheRoleInformationInOrderAndHandsOnlyItToTheManager) {
    const std::vector<const char*> setters = {
        "setRoleId",         "setRoleName",       "setServerId",     "setServerName",
        "setRoleLevel",      "setVipLevel",       "setPartyName",    "setGameRoleBalance",
        "setGameRolePower",  "setProfession",     "setProfessionId", "setFriendlist",
        "setGameRoleGender", "setRoleCreateTime", "setPartyId",      "setPartyRoleName",
        "setPartyRoleId",    "setSign",
    };
    // Each value is its setter's name without "set"; the party id is null.
    AndroidSDKBridge::WanCMSSetRoleInfo(
        "RoleId", "RoleName", "ServerId", "ServerName", "RoleLevel", "VipLevel", "PartyName",
        "GameRoleBalance", "GameRolePower", "Profession", "ProfessionId", "Friendlist",
        "GameRoleGender", "RoleCreateTime", std::nullopt, "PartyRoleName", "PartyRoleId", "Sign");
    const std::vector<JournalCall> calls = Journal::Calls();
    ASSERT_EQ(calls.size(), setters.size() + 1);
    for (size_t i = 0; i < setters.size(); ++i) {
        SCOPED_TRACE(setters[i]);
        EXPECT_EQ(calls[i].method, setters[i]);
        const std::string name = setters[i];
        // Skipping three characters turns "setRoleId" into the expected "RoleId", so an argument
        // sent to the wrong setter fails under that setter's name.
        EXPECT_THAT(calls[i].args,
                    ElementsAre(name == "setPartyId" ? S(nullptr) : S(name.c_str() + 3)));
    }
    const JournalCall& setRoleInfo = calls.back();
    EXPECT_EQ(setRoleInfo.method, "setRoleInfo");
    // A single argument is the difference from "pay": the activity is not passed along here.
    ASSERT_EQ(setRoleInfo.args.size(), 1u);
    EXPECT_EQ(setRoleInfo.args[0].type, "RoleInfo");
    EXPECT_EQ(setRoleInfo.args[0].value,
              "RoleInfo{roleId=RoleId, roleName=RoleName, serverId=ServerId, "
              "serverName=ServerName, roleLevel=RoleLevel, vipLevel=VipLevel, "
              "partyName=PartyName, gameRoleBalance=GameRoleBalance, "
              "gameRolePower=GameRolePower, profession=Profession, professionId=ProfessionId, "
              "friendlist=Friendlist, gameRoleGender=GameRoleGender, "
              "roleCreateTime=RoleCreateTime, partyId=null, partyRoleName=PartyRoleName, "
              "partyRoleId=PartyRoleId, sign=Sign}");
}

// A throwing setter ends the operation there: no later setter, no manager call; the Java
// exception reaches the caller with its class and message, and nothing is left pending.
TEST_F(AndroidSDKBridgeTest, AThrowingSetterStopsTheLaterSettersAndReachesTheCaller) {
    struct Failing {
        const char* setter;
        std::function<void()> call;
        std::vector<std::string> recorded;
    };
    // Both failures sit in mid-sequence, the seventh of 17 setters and the ninth of 18, so each
    // case has setters that must run and setters that must not.
    const Failing cases[] = {
        {"setGoodsdesc",
         [] {
             AndroidSDKBridge::WanCMSPay("1", 1, 1.5, "o", "e", "b", "d", "g", "n", "p", "r", "rn",
                                         "s", "sn", "u", "v", "sign");
         },
         {"setAmount", "setCount", "setPrice", "setCpOrderID", "setExtrasParams",
          "setGameRoleBalance", "setGoodsdesc"}},
        {"setGameRolePower",
         [] {
             AndroidSDKBridge::WanCMSSetRoleInfo("r", "rn", "s", "sn", "l", "v", "p", "b", "w",
                                                 "pr", "pi", "f", "g", "t", "pa", "prn", "pri",
                                                 "sign");
         },
         {"setRoleId", "setRoleName", "setServerId", "setServerName", "setRoleLevel", "setVipLevel",
          "setPartyName", "setGameRoleBalance", "setGameRolePower"}},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.setter);
        Journal::Clear();
        Journal::ThrowOn(c.setter, "java.lang.IllegalStateException", "refused");
        try {
            c.call();
            // Not fatal, so the journal comparison after the handlers still runs and shows how far
            // the operation got.
            ADD_FAILURE() << "the operation returned";
        } catch (const java::JavaException& e) {
            EXPECT_EQ(e.javaClass(), "java.lang.IllegalStateException");
            EXPECT_EQ(e.javaMessage(), "refused");
        }
        // Whole-list equality rules out later setters and the closing manager call in one step.
        EXPECT_EQ(Journal::Methods(), c.recorded);
    }
    EXPECT_THAT(log_.texts(), IsEmpty());
}

// Covers an operation without a result, one returning text, one returning an int, and one whose
// failing call follows 17 successful setters.
TEST_F(AndroidSDKBridgeTest, AJavaExceptionFromAnSDKMethodReachesTheCaller) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"requestLogin", [] { AndroidSDKBridge::QuickLogin(); }},
        {"getUserId", [] { AndroidSDKBridge::QuickGetUserId(); }},
        {"showExitDialod", [] { AndroidSDKBridge::WanCMSExit(); }},
        {"pay",
         [] {
             AndroidSDKBridge::WanCMSPay("1", 1, 1.5, "o", "e", "b", "d", "g", "n", "p", "r", "rn",
                                         "s", "sn", "u", "v", "sign");
         }},
    };
    for (const auto& [method, call] : cases) {
        SCOPED_TRACE(method);
        Journal::Clear();
        // The method name doubles as the message, so an exception left over from another case
        // would not match.
        Journal::ThrowOn(method, "java.lang.UnsupportedOperationException", method);
        try {
            call();
            ADD_FAILURE() << "the operation returned";
        } catch (const java::JavaException& e) {
            EXPECT_EQ(e.javaClass(), "java.lang.UnsupportedOperationException");
            EXPECT_EQ(e.javaMessage(), method);
        }
        // Only the last entry is compared because "pay" has its setters recorded before it; the
        // other cases have just one entry.
        EXPECT_EQ(Journal::Methods().back(), method);
    }
    // Nothing stays broken: the next call goes through.
    Journal::Clear();
    // A Java exception still pending from the loop would disturb this call, or be reported by the
    // VM's JNI checks.
    AndroidSDKBridge::QuickLogout();
    EXPECT_THAT(Journal::Methods(), ElementsAre("requestLogout"));
    EXPECT_THAT(log_.texts(), IsEmpty());
}

}  // namespace
