/*
 * Each function ends in its log call with nothing after it, the position where an optimiser may
 * turn a call into a jump.
 */
#include "tailcall/TailCallers.h"

#include "LogLib/Log.h"

namespace tailcall {

const char* const kSource = __FILE__;

// The namespace closes in between, so the call is three lines down, not two.
const int kWarnLine = __LINE__ + 3;
}  // namespace tailcall
[[gnu::noinline]] void WarnLast() {
    aot::Log::W("warn");
}
namespace tailcall {

const int kFailLine = __LINE__ + 2;
[[gnu::noinline]] void Reporter::FailLast() {
    aot::Log::E("fail");
}

const int kThrowLine = __LINE__ + 2;
[[gnu::noinline]] void ThrowLast() {
    aot::Log::F("thrown {0}", 1);
}

const int kPrintLine = __LINE__ + 2;
[[gnu::noinline]] void PrintLast() {
    aot::Log::GetInstance().Print(aot::eLogLevel::Warning, "print");
}

}  // namespace tailcall
