/*
 * Gives the log an empty heading for Error and Exception records.
 */
#include "LogLib/LogTagInfo.h"

namespace aot {

std::string LogTagInfo::GetTag() {
    return {};
}

}  // namespace aot
