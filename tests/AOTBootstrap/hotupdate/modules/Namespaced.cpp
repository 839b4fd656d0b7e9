// The scene controller declared only inside a namespace: the lookup by plain name misses it.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

namespace Game {
class SceneController_Logo : public engine::Behaviour {
  public:
    float delay = 1.5f;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(delay))
};
}  // namespace Game
using Game::SceneController_Logo;
AOT_COMPONENT("Game", SceneController_Logo);
