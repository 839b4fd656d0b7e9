// A hot-update module that logs from a call chain of its own when its component wakes, so a
// test can read the module's frames in the stack text. The test finds the two call lines by
// their marker comments.
#include <string_view>

#include "LogLib/Log.h"
#include "runtime/HotUpdateModule.h"

AOT_MODULE("LogCaller", "1.0");

namespace game::diag {

struct Reporter {
    [[gnu::noinline]] static void Report(int code, std::string_view where) {
        aot::Log::W("code {0} at {1}", code, where);  // marker: log call
        asm volatile("");                             // keeps the call from becoming a tail call
    }
};

class Probe : public engine::Behaviour {
  public:
    int code = 7;

  protected:
    void Awake() override {
        Reporter::Report(code, "awake");  // marker: report call
        asm volatile("");
    }

    AOT_FIELDS(Probe, AOT_FIELD(code))
};
AOT_COMPONENT("Game.Diag", Probe);

}  // namespace game::diag
