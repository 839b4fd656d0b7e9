/*
 * Forwards game calls to Java methods of an Android SDK, one native method per Java call or small
 * group of calls. The Quick methods call the current activity directly, whereas the WanCMS methods
 * call a manager object that is itself obtained with the activity. Both objects are looked up on
 * first use and kept in process-wide handles, which are filled without a lock. If either is still
 * null after the look-up, a NullReferenceError leaves the method before its SDK call is made.
 * Method and class names are plain strings, so a wrong one shows up only at run time.
 */
#include "AOTBootstrap/sdk/AndroidSDKBridge.h"

#include "core/Error.h"
#include "java/Bridge.h"

namespace aot {

namespace {

// A cached handle that is never released, not even at exit, when the VM's own state may
// already be gone.
union CachedHandle {
    // As a union member this object is neither constructed nor destroyed automatically, which is
    // what the two special members below rely on.
    java::Object object;
    // Constructs the member explicitly; without this initialiser, isNull would be asked of an
    // object that was never created.
    CachedHandle() : object() {}
    // Has to be written out, because a union whose member has a non-trivial destructor gets a
    // deleted one by default. The empty body leaves the handle alone.
    ~CachedHandle() {}
};

// A function-local static is constructed on the first call and not while the library loads. The
// reference is writable so that CurrentActivity can fill it in place.
java::Object& _currentActivity() {
    static CachedHandle handle;
    return handle.object;
}

java::Object& _wsdkManager() {
    static CachedHandle handle;
    return handle.object;
}

// Java looks classes up by exact name, so spellings such as "WsdkManger" and "PayInfor" are part
// of the contract and must not be corrected on this side alone.
constexpr std::string_view kManagerClass = "com.sum.qelvor.WsdkManger";
constexpr std::string_view kPayInfoClass = "com.sum.qelvor.domain.PayInfor";
constexpr std::string_view kRoleInfoClass = "com.sum.qelvor.domain.RoleInfo";

}  // namespace

// Each look-up keeps what it finds and looks again while it finds nothing, so an activity
// or manager that appears later is still picked up.
const java::Object& AndroidSDKBridge::CurrentActivity() {
    // Being a reference to the static handle, the assignment below fills the cache itself. Once it
    // is non-null, later calls skip the Java look-up and return the same activity.
    java::Object& cached = _currentActivity();
    if (cached.isNull()) {
        java::Class player(java::kPlayerClass);
        cached = player.GetStatic<java::Object>(java::kCurrentActivityField);
    }
    // Asked a second time because the look-up can itself give null. The handle then stays null, so
    // this call throws and the next one tries again.
    if (cached.isNull()) {
        throw core::NullReferenceError("AndroidSDKBridge: no current activity");
    }
    return cached;
}

const java::Object& AndroidSDKBridge::WsdkManager() {
    java::Object& cached = _wsdkManager();
    if (cached.isNull()) {
        java::Class manager(kManagerClass);
        // Needs the activity first, so with neither object available the error is the one about
        // the activity. On the first successful call both handles are filled; from the second on,
        // neither is looked up again.
        cached = manager.CallStatic<java::Object>("getInstance", CurrentActivity());
    }
    if (cached.isNull()) {
        throw core::NullReferenceError("AndroidSDKBridge: no WanCMS manager");
    }
    return cached;
}

// In the method name below, the hex escape ends at the "n", which is not a hex digit. A letter
// from a to f in that place would be taken into the escape and change the name.
void AndroidSDKBridge::QuickSetListener(NullableText gameObjectName) {
    // The SDK's method name carries another engine's name; it is spelled with an escape.
    CurrentActivity().Call("set\x55nityGameObjectName", gameObjectName);
}

// Like the other void methods here, this hands nothing back: a normal return means that the Java
// call was made, not that the requested action succeeded.
void AndroidSDKBridge::QuickInit() {
    CurrentActivity().Call("requestInit");
}

// The spelling "showPrivace" has to match the Java method, so it stays as it is.
void AndroidSDKBridge::QuickShowPrivace() {
    CurrentActivity().Call("showPrivace");
}

// Calls "requestExit", a different Java method from the "exitGame" that QuickExitGame calls; the
// two are not interchangeable.
void AndroidSDKBridge::QuickExit() {
    CurrentActivity().Call("requestExit");
}

void AndroidSDKBridge::QuickLogin() {
    CurrentActivity().Call("requestLogin");
}

void AndroidSDKBridge::QuickLogout() {
    CurrentActivity().Call("requestLogout");
}

// Arguments go to Java by position and all have the same type, so two swapped ones would compile
// without complaint. The same holds for the longer lists below.
void AndroidSDKBridge::QuickCallCustomPlugin(NullableText roleId, NullableText roleName,
                                             NullableText serverName, NullableText vip) {
    CurrentActivity().Call("requestCallCustomPlugin", roleId, roleName, serverName, vip);
}

void AndroidSDKBridge::QuickCallSDKShare(NullableText title, NullableText content,
                                         NullableText imgPath, NullableText imgUrl,
                                         NullableText url, NullableText type, NullableText shareTo,
                                         NullableText extenal) {
    CurrentActivity().Call("requestCallSDKShare", title, content, imgPath, imgUrl, url, type,
                           shareTo, extenal);
}

// All 19 values are text, including price, amount and count, whereas WanCMSPay takes count as an
// integer and price as a double. The order is uneven: goods go ID before name, but server and role
// go name before ID. Callers have to follow it exactly.
void AndroidSDKBridge::QuickPay(NullableText goodsID, NullableText goodsName,
                                NullableText goodsDesc, NullableText quantifier,
                                NullableText cpOrderID, NullableText callbackUrl,
                                NullableText extrasParams, NullableText price, NullableText amount,
                                NullableText count, NullableText serverName, NullableText serverID,
                                NullableText gameRoleName, NullableText gameRoleID,
                                NullableText gameRoleBalance, NullableText vipLevel,
                                NullableText gameRoleLevel, NullableText partyName,
                                NullableText roleCreateTime) {
    CurrentActivity().Call("requestPay", goodsID, goodsName, goodsDesc, quantifier, cpOrderID,
                           callbackUrl, extrasParams, price, amount, count, serverName, serverID,
                           gameRoleName, gameRoleID, gameRoleBalance, vipLevel, gameRoleLevel,
                           partyName, roleCreateTime);
}

// The result is optional, so a caller has to be ready for no value as well as for an empty string.
// This goes for the other text getters too.
std::optional<std::string> AndroidSDKBridge::QuickGetUserId() {
    return CurrentActivity().Call<java::Text>("getUserId");
}

// The Java name ends in "ID" here but in "Id" for the user; Java method names are case-sensitive.
std::optional<std::string> AndroidSDKBridge::QuickGetDeviceId() {
    return CurrentActivity().Call<java::Text>("getDeviceID");
}

// The order differs from QuickPay: the server's ID comes before its name, while the role's name
// still comes before its ID. All 18 values are text, isCreate included.
void AndroidSDKBridge::QuickUpdateRole(NullableText serverId, NullableText serverName,
                                       NullableText roleName, NullableText roleId,
                                       NullableText roleBalance, NullableText vipLevel,
                                       NullableText roleLevel, NullableText partyName,
                                       NullableText roleCreateTime, NullableText gameRoleGender,
                                       NullableText gameRolePower, NullableText partyId,
                                       NullableText professionId, NullableText profession,
                                       NullableText partyRoleId, NullableText partyRoleName,
                                       NullableText friendlist, NullableText isCreate) {
    CurrentActivity().Call("requestUpdateRole", serverId, serverName, roleName, roleId, roleBalance,
                           vipLevel, roleLevel, partyName, roleCreateTime, gameRoleGender,
                           gameRolePower, partyId, professionId, profession, partyRoleId,
                           partyRoleName, friendlist, isCreate);
}

std::optional<std::string> AndroidSDKBridge::QuickCallFunc(std::int32_t funcType) {
    return CurrentActivity().Call<java::Text>("callFunc", funcType);
}

// Uses the same Java name as QuickCallFunc with one more argument, so the argument list is what
// tells the two Java overloads apart.
std::optional<std::string> AndroidSDKBridge::QuickCallFuncWithString(std::int32_t funcType,
                                                                     NullableText s) {
    return CurrentActivity().Call<java::Text>("callFunc", funcType, s);
}

// A separate Java method and not another overload of "callFunc", although the native signature
// equals that of QuickCallFunc.
std::optional<std::string> AndroidSDKBridge::QuickCallFuncWithResult(std::int32_t funcType) {
    return CurrentActivity().Call<java::Text>("callFuncWithResult", funcType);
}

bool AndroidSDKBridge::QuickIsFuncSupport(std::int32_t funcType) {
    return CurrentActivity().Call<bool>("isFuncSupport", funcType);
}

std::optional<std::string> AndroidSDKBridge::QuickGetChannelName() {
    return CurrentActivity().Call<java::Text>("getChannelName");
}

std::optional<std::string> AndroidSDKBridge::QuickGetChannelVersion() {
    return CurrentActivity().Call<java::Text>("getChannelVersion");
}

std::optional<std::string> AndroidSDKBridge::QuickGetOaid() {
    return CurrentActivity().Call<java::Text>("getOaid");
}

// This type is an integer, while QuickGetParentChannelType returns text, so the two cannot be
// compared directly.
std::int32_t AndroidSDKBridge::QuickGetChannelType() {
    return CurrentActivity().Call<std::int32_t>("getChannelType");
}

std::optional<std::string> AndroidSDKBridge::QuickGetSDKVersion() {
    return CurrentActivity().Call<java::Text>("getSDKVersion");
}

std::optional<std::string> AndroidSDKBridge::QuickGetParentChannelType() {
    return CurrentActivity().Call<java::Text>("getParentChannelType");
}

std::optional<std::string> AndroidSDKBridge::QuickGetConfigValue(NullableText key) {
    // A null or empty key is answered here without asking for the activity, so it gives nullopt
    // even where another key would throw. Null is tested first because empty() needs a value.
    if (!key || key->empty()) {
        return std::nullopt;
    }
    return CurrentActivity().Call<java::Text>("getConfigValue", key);
}

bool AndroidSDKBridge::QuickIsChannelHasExitDialog() {
    return CurrentActivity().Call<bool>("isChannelHasExitDialog");
}

void AndroidSDKBridge::QuickExitGame() {
    CurrentActivity().Call("exitGame");
}

// Passes the whole list as one Java argument and returns the integer result directly, unlike the
// CallBack variant below, which returns nothing.
std::int32_t AndroidSDKBridge::QuickCallFunctionWithParams(std::int32_t funcType,
                                                           const NullableTextList& param) {
    return CurrentActivity().Call<std::int32_t>("callFunctionWithParams", funcType, param);
}

void AndroidSDKBridge::QuickCallFunctionWithParamsCallBack(std::int32_t funcType,
                                                           const NullableTextList& param) {
    CurrentActivity().Call("requestCallFunctionWithParamsCallBack", funcType, param);
}

void AndroidSDKBridge::QuickCallExtendFunction(std::int32_t funcType) {
    CurrentActivity().Call("requestExtendFunc", funcType);
}

// The manager was obtained with the activity, yet "init" takes the activity again as an argument.
// Login, logout, pay and exit follow the same pattern.
void AndroidSDKBridge::WanCMSInit() {
    const java::Object& manager = WsdkManager();
    manager.Call("init", CurrentActivity());
}

void AndroidSDKBridge::WanCMSLogin() {
    const java::Object& manager = WsdkManager();
    manager.Call("login", CurrentActivity());
}

// The Java method is called "LoginOut", with a capital first letter, unlike "init" and "login".
void AndroidSDKBridge::WanCMSLogout() {
    const java::Object& manager = WsdkManager();
    manager.Call("LoginOut", CurrentActivity());
}

// Fills a Java object by one setter per value and then passes it to the manager. Since each setter
// is named, the order of the setters does not matter to Java, but the parameter order does to
// callers: it starts with amount, count and price and differs from QuickPay.
void AndroidSDKBridge::WanCMSPay(NullableText amount, std::int32_t count, double price,
                                 NullableText cpOrderID, NullableText extrasParams,
                                 NullableText gameRoleBalance, NullableText goodsdesc,
                                 NullableText goodsID, NullableText goodsName,
                                 NullableText partyName, NullableText roleId, NullableText roleName,
                                 NullableText serverId, NullableText serverName,
                                 NullableText userLevel, NullableText vipLevel, NullableText sign) {
    java::Object payInfo(kPayInfoClass);
    payInfo.Call("setAmount", amount);
    // Goes over as a 32-bit integer and the price below as a double, so the Java setters have to
    // accept these types; the other values are text.
    payInfo.Call("setCount", count);
    payInfo.Call("setPrice", price);
    payInfo.Call("setCpOrderID", cpOrderID);
    payInfo.Call("setExtrasParams", extrasParams);
    payInfo.Call("setGameRoleBalance", gameRoleBalance);
    payInfo.Call("setGoodsdesc", goodsdesc);
    payInfo.Call("setGoodsID", goodsID);
    payInfo.Call("setGoodsName", goodsName);
    payInfo.Call("setPartyName", partyName);
    payInfo.Call("setRoleId", roleId);
    payInfo.Call("setRoleName", roleName);
    payInfo.Call("setServerId", serverId);
    payInfo.Call("setServerName", serverName);
    payInfo.Call("setUserLevel", userLevel);
    payInfo.Call("setVipLevel", vipLevel);
    // The sign is passed on as received; nothing here computes it or compares it with the other
    // values.
    payInfo.Call("setSign", sign);

    // Looked up only after the object is filled. If there is no manager, the exception comes
    // before "pay", so no payment is started.
    const java::Object& manager = WsdkManager();
    manager.Call("pay", CurrentActivity(), payInfo);
}

// Same scheme as WanCMSPay with a role object: 18 text values, one setter each. Here IDs come
// before names for role and server, but partyRoleName comes before partyRoleId and profession
// before professionId.
void AndroidSDKBridge::WanCMSSetRoleInfo(NullableText roleId, NullableText roleName,
                                         NullableText serverId, NullableText serverName,
                                         NullableText roleLevel, NullableText vipLevel,
                                         NullableText partyName, NullableText gameRoleBalance,
                                         NullableText gameRolePower, NullableText profession,
                                         NullableText professionId, NullableText friendlist,
                                         NullableText gameRoleGender, NullableText roleCreateTime,
                                         NullableText partyId, NullableText partyRoleName,
                                         NullableText partyRoleId, NullableText sign) {
    java::Object roleInfo(kRoleInfoClass);
    roleInfo.Call("setRoleId", roleId);
    roleInfo.Call("setRoleName", roleName);
    roleInfo.Call("setServerId", serverId);
    roleInfo.Call("setServerName", serverName);
    roleInfo.Call("setRoleLevel", roleLevel);
    roleInfo.Call("setVipLevel", vipLevel);
    roleInfo.Call("setPartyName", partyName);
    roleInfo.Call("setGameRoleBalance", gameRoleBalance);
    roleInfo.Call("setGameRolePower", gameRolePower);
    roleInfo.Call("setProfession", profession);
    roleInfo.Call("setProfessionId", professionId);
    roleInfo.Call("setFriendlist", friendlist);
    roleInfo.Call("setGameRoleGender", gameRoleGender);
    roleInfo.Call("setRoleCreateTime", roleCreateTime);
    roleInfo.Call("setPartyId", partyId);
    roleInfo.Call("setPartyRoleName", partyRoleName);
    roleInfo.Call("setPartyRoleId", partyRoleId);
    roleInfo.Call("setSign", sign);

    // Takes the role object alone; unlike the other manager calls here, it gets no activity.
    WsdkManager().Call("setRoleInfo", roleInfo);
}

// Returns the integer from Java without interpreting it. The spelling "showExitDialod" is the name
// being looked up and has to stay.
std::int32_t AndroidSDKBridge::WanCMSExit() {
    const java::Object& manager = WsdkManager();
    return manager.Call<std::int32_t>("showExitDialod", CurrentActivity());
}

}  // namespace aot
