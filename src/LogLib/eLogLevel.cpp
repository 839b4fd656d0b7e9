/*
 * Maps a level to its name by switch; a cast value such as 0 or 5 matches no case and gives none.
 */
#include "LogLib/eLogLevel.h"

namespace aot {

std::optional<std::string_view> LogLevelName(eLogLevel level) {
    switch (level) {
        case eLogLevel::Info:
            return "Info";
        case eLogLevel::Warning:
            return "Warning";
        case eLogLevel::Error:
            return "Error";
        case eLogLevel::Exception:
            return "Exception";
    }
    return std::nullopt;
}

}  // namespace aot
