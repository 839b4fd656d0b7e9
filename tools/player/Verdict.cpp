/*
 * Words the run's outcome as one sentence, and as a JSON object that carries that same sentence,
 * so the two forms agree.
 */
#include "Verdict.h"

#include <cstdio>

#include "LogFormat.h"

namespace player {

std::string Verdict::Text() const {
    const std::string scene =
        mainScene.empty() ? "main scene" : "main scene '" + EscapeControls(mainScene) + "'";
    const std::string frameText = " at frame " + std::to_string(frame);
    if (reached) {
        char after[48];
        // Two decimals, rounded: 0.206 becomes "0.21 s".
        std::snprintf(after, sizeof after, " after %.2f s", seconds);
        return "aot-player: reached " + scene + frameText + after;
    }
    return "aot-player: stopped before " + scene + frameText + ": " + EscapeControls(reason);
}

std::string Verdict::Json() const {
    char secondsText[48];
    std::snprintf(secondsText, sizeof secondsText, "%.2f", seconds);
    // JsonString has to bring its own quotes, because null stands bare in the same places. A stop
    // has no time to report, so its seconds are null even though the text was formatted above.
    std::string out = std::string("{\"verdict\":\"") + (reached ? "reached" : "stopped") +
                      "\",\"mainScene\":" + (mainScene.empty() ? "null" : JsonString(mainScene)) +
                      ",\"frame\":" + std::to_string(frame) +
                      ",\"seconds\":" + (reached ? secondsText : "null") +
                      ",\"reason\":" + (reached ? "null" : JsonString(reason)) +
                      ",\"text\":" + JsonString(Text()) + "}\n";
    return out;
}

}  // namespace player
