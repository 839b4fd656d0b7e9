// The bundles the single and non-essential unloads never release, in the order the registry
// adds them; the first three are also what the essential preload opens. Header-only, so the
// build tools can look for them in a package without linking the layer.
#pragma once

#include <array>
#include <string_view>

namespace aot {

inline constexpr std::array<std::string_view, 12> kEssentialBundleNames = {
    "resprefab_ui_login",
    "resprefab_joystick",
    "resprefab_uguifpstools",
    "resprefab_ui_tips",
    "resprefab_ui_item",
    "resprefab_stepeffect",
    "resprefab_directioncue",
    "resprefab_audiosource",
    "resprefab_showboxcolliderrectblue",
    "resprefab_showboxcolliderrectgreen",
    "resprefab_outlog",
    "resprefab_character",
};

}  // namespace aot
