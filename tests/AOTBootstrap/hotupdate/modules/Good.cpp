// The game's first scene controller as a hot-update module ships it: instance fields.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string nextScene = "SceneLogin";
    int retries = 3;

  private:
    static int s_instances;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(nextScene), AOT_FIELD(retries),
               AOT_PRIVATE_FIELD(s_instances))
};
int SceneController_Logo::s_instances = 0;
AOT_COMPONENT("", SceneController_Logo);
