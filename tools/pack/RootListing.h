// pack::RootListing: what `aot-pack list` shows of a root of trust (version, each role's
// threshold and key ids, and which keys signed it).
//
//   pack::RootListing::Print(core::File::ReadAllText("root/3.json"));
#pragma once

#include <string_view>

namespace pack::RootListing {

// Throws core::Error for a text that is no root.
void Print(std::string_view text);

}  // namespace pack::RootListing
