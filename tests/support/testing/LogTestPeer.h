// aot::LogTestPeer: the log facility's stack text step, on frames a test chooses.
#pragma once

#include <string>

#include "LogLib/Log.h"
#include "core/StackTrace.h"

namespace aot {

struct LogTestPeer {
    // Replaces `builder` with the text of `stack`, as a record shows it; "NullStack" for null.
    static void GetStackStr(std::string& builder, const core::StackTrace* stack) {
        Log::GetStackStr(builder, stack);
    }
};

}  // namespace aot
