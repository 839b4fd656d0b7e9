// WanCMSNativeBridge: the platform SDK's native-side entry points, which do nothing here.
//
// Every operation returns at once, whatever its arguments; none touches the Java bridge. The
// platform SDK is reached through AndroidSDKBridge's WanCMS operations instead. Any thread.
#pragma once

#include <cstdint>

#include "AOTBootstrap/sdk/AndroidSDKBridge.h"

namespace aot {

class WanCMSNativeBridge {
  public:
    WanCMSNativeBridge() = delete;

    static void Init();
    static void Login();
    static void Logout();
    static void Exit();
    static void ShowToolBar();
    static void HideToolBar();
    static void Pay(NullableText cpOrderID, NullableText amount, NullableText goodsName,
                    NullableText goodsID, NullableText roleId, NullableText roleName,
                    NullableText serverId, NullableText serverName, NullableText roleLevel,
                    NullableText vipLevel, NullableText partyName, NullableText sign,
                    NullableText extrasParams);
    static void SetRoleInfo(NullableText roleId, NullableText roleName, NullableText serverId,
                            NullableText serverName, NullableText roleLevel,
                            NullableText fightPower, NullableText partyName, NullableText vipLevel,
                            NullableText sign, std::int32_t isCreate);
};

}  // namespace aot
