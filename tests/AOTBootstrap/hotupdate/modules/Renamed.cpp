// A module shipped under the expected file name that declares another module name.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Game-Other", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
  public:
    int retries = 3;

  private:
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(retries))
};
AOT_COMPONENT("", SceneController_Logo);
