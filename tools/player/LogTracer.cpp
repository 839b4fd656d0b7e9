/*
 * Registers a listener that splits each log entry into level, tag and text for the trace, and
 * returns before that work when tracing is off.
 */
#include "LogTracer.h"

#include "LogFormat.h"
#include "core/Trace.h"

namespace player {

LogTracer::LogTracer()
    : subscription_(engine::EngineLog::AddListener([](const engine::LogEntry& entry) {
          if (!core::Trace::enabled())
              return;
          // The terminator makes the single letter a C string.
          const char level[2] = {LevelLetter(entry.channel), '\0'};
          const TaggedText tagged = SplitTag(entry.text);
          core::Trace::Instant("log",
                               {{"level", level}, {"tag", tagged.tag}, {"text", tagged.text}});
      })) {}

}  // namespace player
