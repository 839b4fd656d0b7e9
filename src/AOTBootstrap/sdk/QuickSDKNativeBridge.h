// QuickSDKNativeBridge: the channel SDK's native-side entry points, which do nothing here.
//
// Every operation returns at once, whatever its arguments; none touches the activity or the
// Java bridge. The channel SDK is reached through AndroidSDKBridge instead. Any thread.
#pragma once

#include "AOTBootstrap/sdk/AndroidSDKBridge.h"

namespace aot {

class QuickSDKNativeBridge {
  public:
    QuickSDKNativeBridge() = delete;

    static void Init();
    static void Login();
    static void Logout();
    static void Exit();
    static void Pay(NullableText cpOrderID, NullableText goodsID, NullableText goodsName,
                    NullableText goodsDesc, NullableText amount, NullableText count,
                    NullableText serverId, NullableText serverName, NullableText roleId,
                    NullableText roleName, NullableText roleLevel, NullableText vipLevel,
                    NullableText partyName, NullableText roleCreateTime, NullableText callbackUrl,
                    NullableText extrasParams);
    static void CreateRole(NullableText roleId, NullableText roleName, NullableText serverId,
                           NullableText serverName, NullableText roleLevel, NullableText vipLevel,
                           NullableText partyName, NullableText roleCreateTime);
    static void EnterGame(NullableText roleId, NullableText roleName, NullableText serverId,
                          NullableText serverName, NullableText roleLevel, NullableText vipLevel,
                          NullableText partyName, NullableText roleCreateTime);
    static void UpdateRole(NullableText roleId, NullableText roleName, NullableText serverId,
                           NullableText serverName, NullableText roleLevel, NullableText vipLevel,
                           NullableText partyName, NullableText roleCreateTime);
};

}  // namespace aot
