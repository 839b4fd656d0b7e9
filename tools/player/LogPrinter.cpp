/*
 * Registers a listener that drops lines below the minimum level, formats the others in the chosen
 * style and writes them to standard output.
 */
#include "LogPrinter.h"

#include <cstdio>
#include <string>

#include "LogFormat.h"
#include "core/Trace.h"
#include "engine/Engine.h"

namespace player {

LogPrinter::LogPrinter(LogStyle style, engine::LogChannel minLevel, bool colour)
    : subscription_(engine::EngineLog::AddListener([=](const engine::LogEntry& entry) {
          // Relies on the channels being declared in order of severity.
          if (entry.channel < minLevel)
              return;
          // A named string, because the line holds only a view of it. The other styles do not
          // print the thread.
          const std::string thread = style == LogStyle::Json ? core::Trace::ThreadName() : "";
          const LogLine line{entry.channel, entry.text, entry.time, engine::Engine::frameCount(),
                             thread};
          std::string text;
          switch (style) {
              case LogStyle::Plain:
                  text = FormatPlain(line);
                  break;
              case LogStyle::Pretty:
                  text = FormatPretty(line, colour);
                  break;
              case LogStyle::Json:
                  text = FormatJson(line);
                  break;
          }
          // One call writes the whole line, and the flush shows it at once even when the output is
          // a pipe.
          std::fwrite(text.data(), 1, text.size(), stdout);
          std::fflush(stdout);
      })) {}

}  // namespace player
