// An "Assembly-CSharp" whose logo controller has static fields only: a placeholder.
#include <string>

#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
  public:
    static std::string s_mainScene;
    static int s_loads;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(s_mainScene), AOT_PRIVATE_FIELD(s_loads))
};
std::string SceneController_Logo::s_mainScene = "SceneLogo";
int SceneController_Logo::s_loads = 0;
AOT_COMPONENT("", SceneController_Logo);
