// The good "Assembly-CSharp": a logo scene controller with instance fields, a namespaced
// component and a plain type.
#include <string>

#include "engine/GameObject.h"
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.2");

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string nextScene = "SceneLogin";
    float fadeSeconds = 0.5f;
    int retries = 3;
    static int s_instances;

    SceneController_Logo() { ++s_instances; }
    // Shows in the object's name that the scene's values were in place before Awake.
    void Awake() override { gameObject().setName(nextScene + "/" + std::to_string(retries)); }

  private:
    bool shown_ = false;
    AOT_FIELDS(SceneController_Logo, AOT_FIELD(nextScene), AOT_FIELD(fadeSeconds),
               AOT_FIELD(retries), AOT_FIELD(s_instances), AOT_PRIVATE_FIELD(shown_))
};
int SceneController_Logo::s_instances = 0;
AOT_COMPONENT("", SceneController_Logo);

namespace game::ui {

class LoginPanel : public engine::Behaviour {
  public:
    std::string title;
    void* background = nullptr;
    AOT_FIELDS(LoginPanel, AOT_FIELD(title), AOT_FIELD_AS(background, "Texture2D"))
};
AOT_COMPONENT("Game.UI", LoginPanel);

struct Inventory {
    std::int64_t gold = 0;
    AOT_FIELDS(Inventory, AOT_PRIVATE_FIELD(gold))
};
AOT_TYPE("Game.Data", Inventory);

}  // namespace game::ui
