// ILogTagInfo: the provider of the text that heads every error record of the log facility.
//
// Game code implements it to put, say, the player id in front of each Error and Exception
// record; GetTag is called once per such record, on the thread that logs.
#pragma once

#include <string>

namespace aot {

class ILogTagInfo {
  public:
    virtual ~ILogTagInfo();
    virtual std::string GetTag() = 0;
};

}  // namespace aot
