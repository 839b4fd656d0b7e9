#include "AOTBootstrap/sdk/WanCMSNativeBridge.h"

namespace aot {

// The native side of the platform SDK has no work on this platform; the calls exist so that
// game code written against it links and runs.
void WanCMSNativeBridge::Init() {}
void WanCMSNativeBridge::Login() {}
void WanCMSNativeBridge::Logout() {}
void WanCMSNativeBridge::Exit() {}
void WanCMSNativeBridge::ShowToolBar() {}
void WanCMSNativeBridge::HideToolBar() {}
void WanCMSNativeBridge::Pay(NullableText, NullableText, NullableText, NullableText, NullableText,
                             NullableText, NullableText, NullableText, NullableText, NullableText,
                             NullableText, NullableText, NullableText) {}
void WanCMSNativeBridge::SetRoleInfo(NullableText, NullableText, NullableText, NullableText,
                                     NullableText, NullableText, NullableText, NullableText,
                                     NullableText, std::int32_t) {}

}  // namespace aot
