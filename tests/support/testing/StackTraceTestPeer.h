// core::StackTraceTestPeer: what tests see of a stack capture below its public face: the call
// sites a capture keeps, and its unwinder against the C++ runtime's.
//
//   auto captured = core::StackTrace::CaptureAddresses();
//   auto sites = core::StackTraceTestPeer::CallSites(captured);   // return addresses less one
//   auto unwinding = core::StackTraceTestPeer::CompareUnwinders();
#pragma once

#include <unwind.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/StackTrace.h"

namespace core {

struct StackTraceTestPeer {
    // Each frame's return address less one, innermost first: the function that called
    // CaptureAddresses first.
    static std::vector<std::uintptr_t> CallSites(const StackAddresses& captured) {
        return captured.addresses_;
    }

    // The call sites a capture here would symbolise, innermost first (the caller of this
    // first), as the capture's unwinder steps through them and as the C++ runtime's unwinder
    // finds them.
    struct Unwinding {
        std::vector<std::uintptr_t> stepped, runtime;
    };
    __attribute__((noinline)) static Unwinding CompareUnwinders() {
        Unwinding result;
        // The first of each is inside this function, at different calls.
        const auto stepped = CallSites(StackTrace::CaptureAddresses());
        if (stepped.size() > 1)
            result.stepped.assign(stepped.begin() + 1, stepped.end());
        std::vector<std::uintptr_t> runtime;
        _Unwind_Backtrace(CollectRuntimeFrame, &runtime);
        if (runtime.size() > 1)
            result.runtime.assign(runtime.begin() + 1, runtime.end());
        return result;
    }

    // Implementation.
  private:
    static constexpr std::size_t kMaxFrames = 256;  // as many as a capture unwinds

    static _Unwind_Reason_Code CollectRuntimeFrame(_Unwind_Context* context, void* data) {
        auto* sites = static_cast<std::vector<std::uintptr_t>*>(data);
        int beforeInstruction = 0;
        std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
        if (ip == 0)
            return _URC_END_OF_STACK;
        // A return address points after the call; the call itself has the caller's line.
        if (!beforeInstruction)
            --ip;
        sites->push_back(ip);
        return sites->size() == kMaxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
    }
};

}  // namespace core
