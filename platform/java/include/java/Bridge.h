// The Java bridge: typed calls from C++ into the process's Java VM over JNI.
//
// Include this header for the whole bridge. A VM must exist first (Vm::Create here, handed
// over at library load on a phone); without one every call throws NoVm.
//
//   #include "java/Bridge.h"
//
//   java::Class player(java::kPlayerClass);                       // released at scope end
//   java::Object activity = player.GetStatic<java::Object>("currentActivity");
//   if (activity.isNull()) return;                                 // no activity yet
//
//   activity.Call("requestInit");                                  // void requestInit()
//   java::Text user = activity.Call<java::Text>("getUserId");    // a Java null: absent
//   std::int32_t kind = activity.Call<std::int32_t>("getChannelType");
//   std::vector<std::string> params{"a", "b", "c"};
//   activity.Call<std::int32_t>("callFunctionWithParams", 7, params);  // (int, String[])
//
//   java::Object info("com.sum.qelvor.domain.PayInfor");         // new PayInfor()
//   info.Call("setPrice", 6.0);                                    // setPrice(double)
//   info.Call("setSign", std::nullopt);                            // setSign(null)
//
//   try { activity.Call("requestPay", ...); }
//   catch (const java::JavaException& e) { ... }   // e.javaClass(), e.javaMessage(); cleared
//
// Arguments map by their C++ type (Arg.h); results by R (Object.h); errors in Errors.h.
#pragma once

#include "java/AnyObject.h"
#include "java/Arg.h"
#include "java/Class.h"
#include "java/Errors.h"
#include "java/GlobalRef.h"
#include "java/LocalRef.h"
#include "java/Object.h"
#include "java/PlayerClass.h"
#include "java/TypedForms.h"
#include "java/Types.h"
#include "java/Vm.h"
