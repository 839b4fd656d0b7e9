// aot::PlainFileName: the one rule by which a name read from a file (a file list, the
// mapping) may become a file name inside one of the layer's folders.
//
// A plain name is not empty, not ".", and holds no "/", "\\", ".." or NUL, so it can only
// name an entry of the folder it is joined to: never a parent, an absolute path or a path
// cut short by a NUL. Any other name opens nothing and counts as not found. Thread-safe.
//
//   if (!aot::PlainFileName::Is(name)) return std::nullopt;   // "../../etc/passwd"
#pragma once

#include <string_view>

namespace aot {

class PlainFileName {
  public:
    static bool Is(std::string_view name);
};

}  // namespace aot
