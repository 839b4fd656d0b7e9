// MappingFile: the text format of "HybridCLRPrefabMapping.txt", the build pipeline's table of
// resource path -> bundle name -> asset path.
//
//   # comment (only when "#" is the very first character of the line)
//   ui_root_login/panel | resprefab_ui_login | Assets/UI/Login/Panel.prefab
//
// Lines end at every CR and every LF; empty lines are dropped. A line is cut at each "|",
// keeping empty fields; fewer than three fields is no entry, fields after the third are
// ignored. Each of the three is trimmed of white space (ASCII and the Unicode spaces, as
// UTF-8); nothing else changes, the key keeps its case. A UTF-8 byte-order mark at the start
// of the text is an encoding mark, not part of the first key. Any text parses: there is no
// malformed input, only lines that are not entries. Thread-safe: no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "AOTBootstrap/bundles/ResourcePathMap.h"

namespace aot {

class MappingFile {
  public:
    // Stores every entry's bundle name and asset path under its key, a later line replacing
    // an earlier one of the same key. The map copies what it keeps; blank and comment lines
    // cost it nothing. Returns the number of entries read, repeats included.
    static std::size_t Parse(std::string_view text, ResourcePathMap& map);

    // `text` less leading and trailing white space.
    static std::string_view Trim(std::string_view text);
};

}  // namespace aot
