// An "Assembly-CSharp" whose type listing throws: one type names a base type the module does
// not declare. The logo controller is present only under a namespace, so a lookup by its
// plain name finds nothing and falls back to the listing.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

namespace game {

class SceneController_Logo : public engine::Behaviour {
  public:
    int frame = 0;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(frame))
};
AOT_COMPONENT("Game", SceneController_Logo);

struct Shop {
    int items = 0;
    AOT_FIELDS(Shop, AOT_FIELD(items))
};
AOT_TYPE_DERIVED("Game", Shop, "Game.Data.Missing");

}  // namespace game
