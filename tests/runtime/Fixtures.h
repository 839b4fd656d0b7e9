// Paths and bytes of the runtime's built fixtures (test modules, keys, metadata images).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/PrivateKey.h"
#include "runtime/Settings.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// ${AOT_FIXTURES}/<relative>.
std::string Path(const std::string& relative);
Bytes Read(const std::string& relative);
// The build's development key pair.
pipeline::PrivateKey DevKey();
runtime::Settings TrustDevKey();

}  // namespace fixtures
