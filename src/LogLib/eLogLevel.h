// eLogLevel: the levels of the log facility, an integer enumeration.
//
// Values outside 1 to 4 can be made (static_cast) and are logged as unknown levels; there is
// no value 0. The level letter is the first character of the name, so Error and Exception
// share E.
#pragma once

#include <optional>
#include <string_view>

namespace aot {

enum class eLogLevel : int {
    Info = 1,
    Warning = 2,
    Error = 3,
    Exception = 4,
};

// "Info", "Warning", "Error", "Exception"; none for a value without a name.
std::optional<std::string_view> LogLevelName(eLogLevel level);

}  // namespace aot
