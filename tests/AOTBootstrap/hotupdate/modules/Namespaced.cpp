// The scene controller declared only inside namespaces, twice, and not as the last type: the
// lookup by plain name misses it, and the listing must walk every type.
#include <string>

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

namespace Game::Late {
struct SceneController_Logo {
    int speed = 2;
    std::string title;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(speed), AOT_FIELD(title))
};
AOT_TYPE("Game.Late", SceneController_Logo);
}  // namespace Game::Late

struct Trailer {};
AOT_TYPE("Game.Data", Trailer);
