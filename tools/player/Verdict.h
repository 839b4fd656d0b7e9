// player::Verdict: the player's closing line, the last it writes on stderr.
//
//   aot-player: reached main scene 'SceneLogo' at frame 4 after 0.21 s
//   aot-player: stopped before main scene 'SceneLogo' at frame 1: <first error line, or reason>
//
// Package text in it is shown with its control characters escaped, as in the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace player {

struct Verdict {
    // Empty when the boot never named one (no boot component).
    std::string mainScene;
    bool reached = false;
    std::int64_t frame = 0;
    // From the player's start (the JVM's start included) to the frame that reached it.
    double seconds = 0;
    // For a stop: the first error line logged, or else why the run ended.
    std::string reason;

    std::string Text() const;
    // The same as one JSON object and a line feed, for --log json:
    //   {"verdict":"reached","mainScene":"SceneLogo","frame":4,"seconds":0.21,"reason":null,
    //    "text":"aot-player: reached main scene 'SceneLogo' at frame 4 after 0.21 s"}
    // (mainScene null when none was named; seconds null for a stop).
    std::string Json() const;
};

}  // namespace player
