// AndroidSDKBridge: static calls from game code into the channel SDK (QuickSDK) and the
// platform SDK (WanCMS) on the Java side of the device.
//
// Each operation is one synchronous Java call: its arguments go to Java in parameter order
// (text as `String`, no text as a Java null, `int32_t` as `int`, `double` as `double`, a list
// of texts as one `String[]`), and the Java result comes back unchanged (a Java null as no
// text). The QuickSDK operations call methods of the application's activity, found once
// through the engine's Java player class; the WanCMS operations call methods of the SDK's
// manager, handed out once by "com.sum.qelvor.WsdkManger".getInstance(activity). Both handles
// are cached for the life of the process once found; while the lookup finds nothing, every
// call looks again.
//
// Nothing is caught and nothing is logged (a payment `sign` or an order id never reaches a
// log): a Java exception, a missing class or method reaches the caller as the Java bridge's
// error, and a missing activity or manager is a core::NullReferenceError thrown before the
// method is called. Main thread only (the game code's thread); no locks.
//
//   aot::AndroidSDKBridge::QuickSetListener("SDKCallbacks");
//   aot::AndroidSDKBridge::QuickLogin();
//   std::optional<std::string> user = aot::AndroidSDKBridge::QuickGetUserId();
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace java {
class Object;
}

namespace aot {

// Text that may be absent; absent text reaches Java as a null, unlike "". A null pointer
// (nullptr, or a const char* that is null) is absent too, never read as a C string.
struct NullableText : std::optional<std::string_view> {
    using std::optional<std::string_view>::optional;
    NullableText() noexcept = default;
    NullableText(std::nullptr_t) noexcept {}
    NullableText(const char* text) noexcept {
        if (text != nullptr) {
            emplace(text);
        }
    }
};

// A list of texts that may be absent, as may each text in it; an absent list reaches Java as
// a null String[], an absent element as a null element.
struct NullableTextList : std::optional<std::vector<NullableText>> {
    NullableTextList() noexcept = default;
    NullableTextList(std::nullopt_t) noexcept {}
    NullableTextList(std::nullptr_t) noexcept {}
    NullableTextList(std::vector<NullableText> texts) : optional(std::move(texts)) {}
    NullableTextList(std::initializer_list<NullableText> texts) : optional(std::in_place, texts) {}
    NullableTextList(const std::vector<std::string>& texts)
        : optional(std::in_place, texts.begin(), texts.end()) {}
};

class AndroidSDKBridge {
  public:
    AndroidSDKBridge() = delete;

    // Channel SDK, on the activity.
    static void QuickSetListener(NullableText gameObjectName);
    static void QuickInit();
    static void QuickShowPrivace();
    static void QuickExit();
    static void QuickLogin();
    static void QuickLogout();
    static void QuickCallCustomPlugin(NullableText roleId, NullableText roleName,
                                      NullableText serverName, NullableText vip);
    static void QuickCallSDKShare(NullableText title, NullableText content, NullableText imgPath,
                                  NullableText imgUrl, NullableText url, NullableText type,
                                  NullableText shareTo, NullableText extenal);
    // Numeric-looking values (price, amount, count, levels, balance) are text, passed as is.
    static void QuickPay(NullableText goodsID, NullableText goodsName, NullableText goodsDesc,
                         NullableText quantifier, NullableText cpOrderID, NullableText callbackUrl,
                         NullableText extrasParams, NullableText price, NullableText amount,
                         NullableText count, NullableText serverName, NullableText serverID,
                         NullableText gameRoleName, NullableText gameRoleID,
                         NullableText gameRoleBalance, NullableText vipLevel,
                         NullableText gameRoleLevel, NullableText partyName,
                         NullableText roleCreateTime);
    static std::optional<std::string> QuickGetUserId();
    static std::optional<std::string> QuickGetDeviceId();
    static void QuickUpdateRole(NullableText serverId, NullableText serverName,
                                NullableText roleName, NullableText roleId,
                                NullableText roleBalance, NullableText vipLevel,
                                NullableText roleLevel, NullableText partyName,
                                NullableText roleCreateTime, NullableText gameRoleGender,
                                NullableText gameRolePower, NullableText partyId,
                                NullableText professionId, NullableText profession,
                                NullableText partyRoleId, NullableText partyRoleName,
                                NullableText friendlist, NullableText isCreate);
    // `funcType` is the channel SDK's own function code, passed through.
    static std::optional<std::string> QuickCallFunc(std::int32_t funcType);
    static std::optional<std::string> QuickCallFuncWithString(std::int32_t funcType,
                                                              NullableText s);
    static std::optional<std::string> QuickCallFuncWithResult(std::int32_t funcType);
    static bool QuickIsFuncSupport(std::int32_t funcType);
    static std::optional<std::string> QuickGetChannelName();
    static std::optional<std::string> QuickGetChannelVersion();
    static std::optional<std::string> QuickGetOaid();
    static std::int32_t QuickGetChannelType();
    static std::optional<std::string> QuickGetSDKVersion();
    static std::optional<std::string> QuickGetParentChannelType();
    // No text at once, without touching Java, for an absent or empty key.
    static std::optional<std::string> QuickGetConfigValue(NullableText key);
    static bool QuickIsChannelHasExitDialog();
    static void QuickExitGame();
    static std::int32_t QuickCallFunctionWithParams(std::int32_t funcType,
                                                    const NullableTextList& param);
    static void QuickCallFunctionWithParamsCallBack(std::int32_t funcType,
                                                    const NullableTextList& param);
    static void QuickCallExtendFunction(std::int32_t funcType);

    // Platform SDK, on the manager.
    static void WanCMSInit();
    static void WanCMSLogin();
    static void WanCMSLogout();
    // Builds the pay information object (one setter per value, in parameter order) before
    // the manager is looked up; a failing setter stops the rest and the call.
    static void WanCMSPay(NullableText amount, std::int32_t count, double price,
                          NullableText cpOrderID, NullableText extrasParams,
                          NullableText gameRoleBalance, NullableText goodsdesc,
                          NullableText goodsID, NullableText goodsName, NullableText partyName,
                          NullableText roleId, NullableText roleName, NullableText serverId,
                          NullableText serverName, NullableText userLevel, NullableText vipLevel,
                          NullableText sign);
    // Like WanCMSPay, with the role information object; the manager gets that object only.
    static void WanCMSSetRoleInfo(NullableText roleId, NullableText roleName, NullableText serverId,
                                  NullableText serverName, NullableText roleLevel,
                                  NullableText vipLevel, NullableText partyName,
                                  NullableText gameRoleBalance, NullableText gameRolePower,
                                  NullableText profession, NullableText professionId,
                                  NullableText friendlist, NullableText gameRoleGender,
                                  NullableText roleCreateTime, NullableText partyId,
                                  NullableText partyRoleName, NullableText partyRoleId,
                                  NullableText sign);
    // The `int` that the SDK's exit dialog returns.
    static std::int32_t WanCMSExit();

    // Implementation.
  private:
    // The activity from the engine's Java player class, and the manager from
    // "getInstance"; cached once found. Throw core::NullReferenceError while there is none.
    static const java::Object& CurrentActivity();
    static const java::Object& WsdkManager();
};

}  // namespace aot
