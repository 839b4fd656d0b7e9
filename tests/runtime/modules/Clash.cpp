// A well-formed module whose component types take names others registered first: the boot
// component "GameStartup" and the good module's "SceneController_Logo". Its own "ClashOwn"
// comes first, so a refusal half way through registering would leave that one behind.
#include <string>

#include "engine/GameObject.h"
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Clash", "1.0.0.0");

class ClashOwn : public engine::Behaviour {
  public:
    int value = 0;
    AOT_FIELDS(ClashOwn, AOT_FIELD(value))
};
AOT_COMPONENT("", ClashOwn);

class GameStartup : public engine::Behaviour {
  public:
    std::string mainSceneName;
    AOT_FIELDS(GameStartup, AOT_FIELD(mainSceneName))
};
AOT_COMPONENT("", GameStartup);

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string clashOnly;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(clashOnly))
};
AOT_COMPONENT("", SceneController_Logo);
