// pack::RootListing: what `aot-pack list` shows of a root of trust (version, each role's
// threshold and key ids, and which keys signed it).
//
//   if (pack::RootListing::LooksLikeRoot(text)) pack::RootListing::Print(text);
#pragma once

#include <string_view>

namespace pack::RootListing {

// A JSON object with a "signed" part: what only a root document is among the files that
// `list` reads (a catalog is not), so its faults are then reported as a root's.
bool LooksLikeRoot(std::string_view text);
// Throws core::Error for a text that is no root.
void Print(std::string_view text);

}  // namespace pack::RootListing
