/*
 * Decides by searching the text alone, without touching the file system.
 */
#include "AOTBootstrap/PlainFileName.h"

namespace aot {

bool PlainFileName::Is(std::string_view name) {
    // The explicit length 3 keeps the NUL in the searched set. Two dots are refused anywhere, so
    // "a..b" fails too.
    return !name.empty() && name != "." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

}  // namespace aot
