// Result types of the bridge that are plain C++ values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace java {

// A Java String: a Java null is absent, which is not the same as "".
using Text = std::optional<std::string>;
// A Java byte[]: a Java null is absent.
using Bytes = std::optional<std::vector<std::uint8_t>>;

class Object;
class AnyObject;

}  // namespace java
