// LogMessage: one record of the log facility, made for each formatted call and dropped once
// it is written. A plain value; every field is public.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "LogLib/eLogLevel.h"
#include "core/Clock.h"
#include "core/Format.h"
#include "core/StackTrace.h"

namespace aot {

class LogMessage {
  public:
    eLogLevel level = eLogLevel::Info;
    // Local time at which the record was made.
    core::LocalTime time;
    // The formatted message, tag included.
    std::string content;
    // The captured call stack, innermost frame first; none when the level's switch is off
    // or the capture found no frames.
    std::optional<core::StackTrace> stack;
    // The stack as text; none when the level's switch is off.
    std::optional<std::string> stackStr;
    // The finished output text.
    std::string packedContent;
    // The arguments given with the format text (empty when none); they live for the log call.
    core::FormatArgs contentArgs;
};

}  // namespace aot
