// An "Assembly-CSharp" whose logo controller lives in a namespace only.
#include <string>

#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

namespace game::scenes {

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string nextScene = "SceneLogin";
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(nextScene))
};
AOT_COMPONENT("Game.Scenes", SceneController_Logo);

}  // namespace game::scenes
