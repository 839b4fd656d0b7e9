#include "AOTBootstrap/sdk/QuickSDKNativeBridge.h"

namespace aot {

// The native side of the channel SDK has no work on this platform; the calls exist so that
// game code written against it links and runs.
void QuickSDKNativeBridge::Init() {}
void QuickSDKNativeBridge::Login() {}
void QuickSDKNativeBridge::Logout() {}
void QuickSDKNativeBridge::Exit() {}
void QuickSDKNativeBridge::Pay(NullableText, NullableText, NullableText, NullableText, NullableText,
                               NullableText, NullableText, NullableText, NullableText, NullableText,
                               NullableText, NullableText, NullableText, NullableText, NullableText,
                               NullableText) {}
void QuickSDKNativeBridge::CreateRole(NullableText, NullableText, NullableText, NullableText,
                                      NullableText, NullableText, NullableText, NullableText) {}
void QuickSDKNativeBridge::EnterGame(NullableText, NullableText, NullableText, NullableText,
                                     NullableText, NullableText, NullableText, NullableText) {}
void QuickSDKNativeBridge::UpdateRole(NullableText, NullableText, NullableText, NullableText,
                                      NullableText, NullableText, NullableText, NullableText) {}

}  // namespace aot
