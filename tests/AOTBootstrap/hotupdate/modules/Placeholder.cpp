// A stand-in of the scene controller that only declares static fields.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
    static int s_created;
    static std::string s_label;
    AOT_FIELDS(SceneController_Logo, AOT_PRIVATE_FIELD(s_created), AOT_FIELD(s_label))
};
int SceneController_Logo::s_created = 0;
std::string SceneController_Logo::s_label;
AOT_COMPONENT("", SceneController_Logo);
