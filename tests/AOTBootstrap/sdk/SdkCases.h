// One row per AndroidSDKBridge operation that makes a single Java call: how to call it, the
// Java method and arguments the stand-ins must record, and the answer that must come back.
//
// String arguments carry their parameter's name as value, so a swapped pair shows in the
// journal. The WanCMS rows expect the activity of package sdktest::kPackage.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "AOTBootstrap/sdk/AndroidSDKBridge.h"
#include "SdkJava.h"

namespace sdktest {

// The fixture launches its activity under this name and TheActivity() renders the same constant,
// so launch and expectation cannot drift apart.
inline constexpr std::string_view kPackage = "com.aotengine.sample";

// No result, a string (absent for a Java null), a boolean or an int.
using Result = std::variant<std::monostate, java::Text, bool, std::int32_t>;

// Rows are filled by position, so the order of these fields is part of the table's format. A test
// uses a row by clearing the journal, passing it to SetAnswer, invoking the call, and comparing
// result and journal with the remaining fields.
struct Case {
    // Label for failure traces only. It may carry a suffix such as "(null)" to tell apart rows
    // that exercise the same operation.
    const char* operation;
    // Takes no arguments and returns the common variant, so operations with different signatures
    // fit in one table; Void and Returns build it.
    std::function<Result()> call;
    // Serves twice: as the name expected in the journal and as the key under which the answer is
    // prepared.
    const char* method;
    // Empty for a Java method without parameters. The comparison covers declared type as well as
    // text, so an int 7 and a String "7" differ.
    std::vector<JournalArg> args;
    // Set as the stand-in's answer beforehand; the operation must return it.
    Result answer;
};

// The pointer is tested before a text is built, because constructing a string from a null pointer
// is undefined. Null becomes an absent value, while "" stays a present, empty one.
inline JournalArg S(const char* value) {
    return {"String", value ? java::Text(value) : java::Text()};
}
// Decimal text as the journal holds it: I(-5) gives the type "int" with the value "-5".
inline JournalArg I(std::int32_t value) {
    return {"int", std::to_string(value)};
}
// Taking C strings instead of std::string lets a row put nullptr among its values, which S then
// turns into a Java null.
inline std::vector<JournalArg> Strings(std::initializer_list<const char*> values) {
    std::vector<JournalArg> args;
    for (const char* value : values)
        args.push_back(S(value));
    return args;
}
// Gives "GameActivity(com.aotengine.sample)" as the value, the sole argument expected in the
// WanCMS rows.
inline JournalArg TheActivity() {
    return {"Activity", ActivityText(kPackage)};
}

// Adapts a callable without a result to the table's signature. The callable is copied into the
// closure, so it stays valid after the row has been built, and it must be callable as const.
template <class F>
std::function<Result()> Void(F f) {
    return [f] {
        f();
        return Result{};
    };
}
// The return type of the callable picks the variant's alternative: a bool stays a bool and an
// int32 stays a number. An operation whose return type changed would therefore stop matching its
// row.
template <class F>
std::function<Result()> Returns(F f) {
    return [f] { return Result{f()}; };
}

// The setter-filled operations (WanCMSPay, WanCMSSetRoleInfo) are not rows: they make many
// calls, and their own tests show them.
inline std::vector<Case> SingleCallCases() {
    using B = aot::AndroidSDKBridge;
    // The array rows capture this by value, since the lambdas run after this function has returned
    // and the local is gone.
    const std::vector<std::string> params{"a", "b", "c"};
    return {
        {"QuickSetListener",
         Void([] { B::QuickSetListener("SDKCallbacks"); }),
         "set\x55nityGameObjectName",
         Strings({"SDKCallbacks"}),
         {}},
        {"QuickSetListener(null)",
         Void([] { B::QuickSetListener(std::nullopt); }),
         "set\x55nityGameObjectName",
         Strings({nullptr}),
         {}},
        {"QuickInit", Void(B::QuickInit), "requestInit", {}, {}},
        {"QuickShowPrivace", Void(B::QuickShowPrivace), "showPrivace", {}, {}},
        {"QuickExit", Void(B::QuickExit), "requestExit", {}, {}},
        {"QuickLogin", Void(B::QuickLogin), "requestLogin", {}, {}},
        {"QuickLogout", Void(B::QuickLogout), "requestLogout", {}, {}},
        {"QuickCallCustomPlugin",
         Void([] { B::QuickCallCustomPlugin("roleId", "roleName", "serverName", "vip"); }),
         "requestCallCustomPlugin",
         Strings({"roleId", "roleName", "serverName", "vip"}),
         {}},
        // Every form a caller may hold its text in; the two null pointers are Java nulls.
        {"QuickCallCustomPlugin(text forms)",
         Void([] {
             // A typed null pointer, unlike the literal nullptr passed first, so both ways of
             // writing a null argument are exercised in the same call as a std::string and a
             // java::Text.
             const char* none = nullptr;
             const std::string name = "roleName";
             B::QuickCallCustomPlugin(nullptr, name, none, java::Text("vip"));
         }),
         "requestCallCustomPlugin",
         Strings({nullptr, "roleName", nullptr, "vip"}),
         {}},
        {"QuickCallSDKShare",
         Void([] {
             // All eight values are distinct, so any two exchanged on the way to Java change the
             // recorded list.
             B::QuickCallSDKShare("title", "content", "imgPath", "imgUrl", "url", "type", "shareTo",
                                  "extenal");
         }),
         "requestCallSDKShare",
         Strings({"title", "content", "imgPath", "imgUrl", "url", "type", "shareTo", "extenal"}),
         {}},
        {"QuickPay",
         Void([] {
             // The price travels as text here: "6.00" must arrive with both decimals, which a
             // detour through a number would lose. WanCMSPay, by contrast, takes a double.
             B::QuickPay("goodsID", "goodsName", "goodsDesc", "quantifier", "cpOrderID",
                         "callbackUrl", "extrasParams", "6.00", "amount", "count", "serverName",
                         "serverID", "gameRoleName", "gameRoleID", "gameRoleBalance", "vipLevel",
                         "gameRoleLevel", "partyName", "roleCreateTime");
         }),
         "requestPay",
         Strings({"goodsID", "goodsName", "goodsDesc", "quantifier", "cpOrderID", "callbackUrl",
                  "extrasParams", "6.00", "amount", "count", "serverName", "serverID",
                  "gameRoleName", "gameRoleID", "gameRoleBalance", "vipLevel", "gameRoleLevel",
                  "partyName", "roleCreateTime"}),
         {}},
        {"QuickPay(null price)",
         Void([] {
             // An absent price and an empty last argument appear in one call, so the row fails if
             // null and empty are merged in either direction.
             B::QuickPay("goodsID", "goodsName", "goodsDesc", "quantifier", "cpOrderID",
                         "callbackUrl", "extrasParams", std::nullopt, "amount", "count",
                         "serverName", "serverID", "gameRoleName", "gameRoleID", "gameRoleBalance",
                         "vipLevel", "gameRoleLevel", "partyName", "");
         }),
         "requestPay",
         Strings({"goodsID", "goodsName", "goodsDesc", "quantifier", "cpOrderID", "callbackUrl",
                  "extrasParams", nullptr, "amount", "count", "serverName", "serverID",
                  "gameRoleName", "gameRoleID", "gameRoleBalance", "vipLevel", "gameRoleLevel",
                  "partyName", ""}),
         {}},
        {"QuickGetUserId", Returns(B::QuickGetUserId), "getUserId", {}, java::Text("user-7")},
        {"QuickGetDeviceId",
         Returns(B::QuickGetDeviceId),
         "getDeviceID",
         {},
         java::Text("device-7")},
        {"QuickUpdateRole",
         Void([] {
             // Eighteen strings in the bridge's own parameter order. The expected list repeats
             // that order, so a change to the signature has to be made in both places.
             B::QuickUpdateRole("serverId", "serverName", "roleName", "roleId", "roleBalance",
                                "vipLevel", "roleLevel", "partyName", "roleCreateTime",
                                "gameRoleGender", "gameRolePower", "partyId", "professionId",
                                "profession", "partyRoleId", "partyRoleName", "friendlist",
                                "isCreate");
         }),
         "requestUpdateRole",
         Strings({"serverId", "serverName", "roleName", "roleId", "roleBalance", "vipLevel",
                  "roleLevel", "partyName", "roleCreateTime", "gameRoleGender", "gameRolePower",
                  "partyId", "professionId", "profession", "partyRoleId", "partyRoleName",
                  "friendlist", "isCreate"}),
         {}},
        {"QuickCallFunc",
         Returns([] { return B::QuickCallFunc(-5); }),
         "callFunc",
         {I(-5)},
         java::Text("one int")},
        {"QuickCallFuncWithString",
         Returns([] { return B::QuickCallFuncWithString(12, "s"); }),
         "callFunc",
         {I(12), S("s")},
         java::Text("int and String")},
        {"QuickCallFuncWithString(null)",
         Returns([] { return B::QuickCallFuncWithString(12, std::nullopt); }),
         "callFunc",
         {I(12), S(nullptr)},
         java::Text("int and null")},
        {"QuickCallFuncWithResult",
         Returns([] { return B::QuickCallFuncWithResult(2147483647); }),
         "callFuncWithResult",
         {I(2147483647)},
         java::Text("with result")},
        {"QuickIsFuncSupport",
         Returns([] { return B::QuickIsFuncSupport(105); }),
         "isFuncSupport",
         {I(105)},
         true},
        {"QuickGetChannelName",
         Returns(B::QuickGetChannelName),
         "getChannelName",
         {},
         java::Text("channel-7")},
        {"QuickGetChannelVersion",
         Returns(B::QuickGetChannelVersion),
         "getChannelVersion",
         {},
         java::Text("7.1")},
        {"QuickGetOaid", Returns(B::QuickGetOaid), "getOaid", {}, java::Text("")},
        {"QuickGetChannelType",
         Returns(B::QuickGetChannelType),
         "getChannelType",
         {},
         std::int32_t{-9}},
        {"QuickGetSDKVersion",
         Returns(B::QuickGetSDKVersion),
         "getSDKVersion",
         {},
         java::Text("sdk-7")},
        {"QuickGetParentChannelType",
         Returns(B::QuickGetParentChannelType),
         "getParentChannelType",
         {},
         java::Text("parent-7")},
        {"QuickGetConfigValue", Returns([] { return B::QuickGetConfigValue("appKey"); }),
         "getConfigValue", Strings({"appKey"}), java::Text("value-7")},
        {"QuickIsChannelHasExitDialog",
         Returns(B::QuickIsChannelHasExitDialog),
         "isChannelHasExitDialog",
         {},
         true},
        {"QuickExitGame", Void(B::QuickExitGame), "exitGame", {}, {}},
        {"QuickCallFunctionWithParams",
         Returns([params] { return B::QuickCallFunctionWithParams(7, params); }),
         "callFunctionWithParams",
         {I(7), {"String[]", "[a, b, c]"}},
         std::int32_t{70}},
        {"QuickCallFunctionWithParamsCallBack",
         Void([params] { B::QuickCallFunctionWithParamsCallBack(8, params); }),
         "requestCallFunctionWithParamsCallBack",
         {I(8), {"String[]", "[a, b, c]"}},
         {}},
        {"QuickCallFunctionWithParams(null elements)",
         Returns([] {
             // The expected "[a, null, ]" shows a null element as the word null and the empty
             // string as nothing after the last separator. The answer is 71 where the plain row
             // has 70 and the null-array row 72, so a stale answer is noticed.
             return B::QuickCallFunctionWithParams(7, {"a", nullptr, ""});
         }),
         "callFunctionWithParams",
         {I(7), {"String[]", "[a, null, ]"}},
         std::int32_t{71}},
        {"QuickCallFunctionWithParams(null)",
         Returns([] { return B::QuickCallFunctionWithParams(7, nullptr); }),
         "callFunctionWithParams",
         {I(7), {"String[]", java::Text()}},
         std::int32_t{72}},
        {"QuickCallFunctionWithParamsCallBack(null)",
         Void([] { B::QuickCallFunctionWithParamsCallBack(8, std::nullopt); }),
         "requestCallFunctionWithParamsCallBack",
         {I(8), {"String[]", java::Text()}},
         {}},
        {"QuickCallExtendFunction",
         Void([] { B::QuickCallExtendFunction(0); }),
         "requestExtendFunc",
         {I(0)},
         {}},
        {"WanCMSInit", Void(B::WanCMSInit), "init", {TheActivity()}, {}},
        {"WanCMSLogin", Void(B::WanCMSLogin), "login", {TheActivity()}, {}},
        {"WanCMSLogout", Void(B::WanCMSLogout), "LoginOut", {TheActivity()}, {}},
        {"WanCMSExit", Returns(B::WanCMSExit), "showExitDialod", {TheActivity()}, std::int32_t{-2}},
    };
}

// Tells the stand-in to answer what the row expects back.
inline void SetAnswer(const Case& c) {
    if (const auto* text = std::get_if<java::Text>(&c.answer)) {
        // Answers are stored by method name alone, without regard to arguments. Rows sharing
        // "callFunc" overwrite one another, so this has to run right before the row's own call and
        // not once for the whole table.
        Journal::SetText(c.method, *text);
    } else if (const auto* flag = std::get_if<bool>(&c.answer)) {
        Journal::SetBool(c.method, *flag);
    } else if (const auto* number = std::get_if<std::int32_t>(&c.answer)) {
        // Numbers such as 70 or -2 are chosen per row, so an operation that dropped Java's answer
        // and returned a default 0 would fail.
        Journal::SetInt(c.method, *number);
    }
}

}  // namespace sdktest
