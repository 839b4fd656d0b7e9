// LogTagInfo: the default tag provider of the log facility; its tag is empty.
#pragma once

#include <string>

#include "LogLib/ILogTagInfo.h"

namespace aot {

class LogTagInfo : public ILogTagInfo {
  public:
    std::string GetTag() override;
};

}  // namespace aot
