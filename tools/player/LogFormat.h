// player::LogFormat: the forms in which the player shows one engine log line.
//
// Pure functions of a LogLine; the printer picks one. Every form shows control characters
// other than line feed and tab escaped ("\x1b", "\u009b"), and bytes that are not UTF-8 as
// "\xNN", so package text (file names, game log text) cannot drive the terminal.
//
//   plain   I [GameStartup] Shader warmup done
//   pretty  [     4 21:05:03.120] I [GameStartup] Shader warmup done   (coloured unless off)
//   json    {"time":"2026-12-24T21:05:03.120345+00:00","frame":4,"thread":"main",
//            "level":"I","tag":"GameStartup","text":"Shader warmup done"}
//           (tag null for a line without a bracketed prefix)
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/EngineLog.h"

namespace player {

struct LogLine {
    engine::LogChannel channel = engine::LogChannel::Info;
    std::string_view text;
    std::chrono::system_clock::time_point time{};
    std::int64_t frame = 0;
    std::string_view thread;
};

// "I", "W" or "E".
char LevelLetter(engine::LogChannel channel);

// The bracketed prefix of a line ("GameStartup" of "[GameStartup] text") and the text after
// it and its blank; no tag and the whole text when the line has no such prefix.
struct TaggedText {
    std::string_view tag;
    std::string_view text;
};
TaggedText SplitTag(std::string_view text);

// `text` with every control character except line feed and tab escaped.
std::string EscapeControls(std::string_view text);

// `text` as a JSON string, quotes included, its control characters escaped as above.
std::string JsonString(std::string_view text);

// Each form ends with a line feed.
std::string FormatPlain(const LogLine& line);
std::string FormatPretty(const LogLine& line, bool colour);
std::string FormatJson(const LogLine& line);

// Local time with its UTC offset, to the microsecond: "2026-12-24T21:05:03.120345+01:00".
std::string IsoLocalTime(std::chrono::system_clock::time_point time);

}  // namespace player
