#include "LogLib/ILogTagInfo.h"

namespace aot {

// Out of line so the type's vtable and type info live once, in the boot library.
ILogTagInfo::~ILogTagInfo() = default;

}  // namespace aot
