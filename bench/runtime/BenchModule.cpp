// The module the bench loads: a few component and plain types, like a small game module.
#include <string>

#include "runtime/HotUpdateModule.h"

// Declares a module and registers its component types through macros, each type listing its fields
// beside their defaults, so that loading the module has some registration work to do.
AOT_MODULE("BenchModule", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string nextScene = "SceneLogin";
    float fadeSeconds = 0.5f;
    int retries = 3;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(nextScene), AOT_FIELD(fadeSeconds),
               AOT_FIELD(retries))
};
AOT_COMPONENT("", SceneController_Logo);

// N is pasted into the class name and is also the default order: BENCH_TYPE(3) defines Panel3 with
// order 3, registered under Game.UI. Each N can therefore be used only once.
#define BENCH_TYPE(N)                                            \
    class Panel##N : public engine::Behaviour {                  \
      public:                                                    \
        std::string title;                                       \
        int order = N;                                           \
        AOT_FIELDS(Panel##N, AOT_FIELD(title), AOT_FIELD(order)) \
    };                                                           \
    AOT_COMPONENT("Game.UI", Panel##N)

BENCH_TYPE(0);
BENCH_TYPE(1);
BENCH_TYPE(2);
BENCH_TYPE(3);
BENCH_TYPE(4);
BENCH_TYPE(5);
BENCH_TYPE(6);
BENCH_TYPE(7);
