// LogMessage: one record of the log facility, made for each formatted call and dropped once
// it is written. A plain value; every field is public.
//
// The captured stack is kept as return addresses: symbolising it costs far more than the
// unwind, and only Warning records and above ever show it. Its text is made on the first read
// of stackStr(), so an Info record reads no debug information at all.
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
    // The captured call stack, innermost frame first, not yet symbolised; none when the
    // level's switch is off or the capture found no frames.
    std::optional<core::StackAddresses> stack;
    // Whether the stack was asked for (the level's switch was on).
    bool stackCaptured = false;
    // The finished output text.
    std::string packedContent;
    // The arguments given with the format text (empty when none); they live for the log call.
    core::FormatArgs contentArgs;

    // The stack as text, made on the first call and kept: none when the level's switch is
    // off, "NullStack" when the capture found no frames. Thread: the record's.
    const std::string* stackStr() const;

    // Implementation.
  private:
    mutable std::optional<std::string> stackText_;
};

}  // namespace aot
