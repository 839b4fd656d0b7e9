// The game's hot-update module. The boot layer checks that it declares SceneController_Logo
// with at least one instance field; here that controller sits in the game's main scene,
// checks for a hot update with the update component (when built with it), loads what the
// game ships through the bundle registry and ends the run.
#include <string>

#include "AOTBootstrap/bundles/HybridCLRPrefabLoader.h"
#include "LogLib/Log.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/SceneManager.h"
#include "engine/TextAsset.h"
#include "engine/Texture2D.h"
#include "runtime/HotUpdateModule.h"
#ifdef MY_GAME_UPDATES
#include "update/UpdateFlow.h"
#endif

AOT_MODULE("Assembly-CSharp", "1.0.0.0");

class SceneController_Logo : public engine::Behaviour {
  public:
    std::string loginPanel;
    std::string levels;
    std::string logo;

  protected:
    void Start() override { StartCoroutine(Run()); }

  private:
    engine::Task Run() {
        aot::Log::GetInstance();  // the game log writes nothing until its instance exists
        aot::Log::I("my_game build {0}", {std::string(MY_GAME_BUILD)});
#ifdef MY_GAME_UPDATES
        co_await updates_.Run();
        if (updates_.Restarting())
            co_return;
#endif
        auto panel = aot::HybridCLRPrefabLoader::LoadGameObject(loginPanel);
        auto data = aot::HybridCLRPrefabLoader::Load<engine::TextAsset>(levels);
        auto picture = aot::HybridCLRPrefabLoader::Load<engine::Texture2D>(logo);
        aot::Log::I(
            "my_game in {0}: panel {1}, levels {2}, logo {3}",
            {engine::SceneManager::GetActiveScene().name(),
             panel ? panel->name() : std::string("missing"),
             data ? std::string(data->text()) : std::string("missing"),
             picture ? std::to_string(picture->width()) + "x" + std::to_string(picture->height())
                     : std::string("missing")});
        engine::Engine::Quit();
        co_return;  // a coroutine also when built without the component
    }

#ifdef MY_GAME_UPDATES
    static update::UpdateOptions UpdateOptions() {
        update::UpdateOptions options;
        options.onResult = [](const update::UpdateReport& report) {
            static const char* const kOutcomes[] = {"up to date", "installed", "failed", "stale"};
            aot::Log::I(
                "my_game update: {0}, release {1}{2}",
                {std::string(kOutcomes[static_cast<int>(report.result.outcome)]),
                 report.result.version.empty() ? std::string("(package)") : report.result.version,
                 report.result.rolledBack ? ", rolled back " + *report.result.rolledBack
                                          : std::string()});
        };
        return options;
    }
    update::UpdateFlow updates_{UpdateOptions()};
#endif

    AOT_FIELDS(SceneController_Logo, AOT_FIELD(loginPanel), AOT_FIELD(levels), AOT_FIELD(logo))
};
AOT_COMPONENT("", SceneController_Logo);
