/*
 * Builds the closing line in one of two forms: a reached scene ends with the seconds taken, a stop
 * with its reason.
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
        // Rounds to two decimals: 0.208 becomes " after 0.21 s".
        std::snprintf(after, sizeof after, " after %.2f s", seconds);
        return "aot-player: reached " + scene + frameText + after;
    }
    return "aot-player: stopped before " + scene + frameText + ": " + EscapeControls(reason);
}

}  // namespace player
