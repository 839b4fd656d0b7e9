/*
 * Holds a scene's name, path, origin and root handles, and resolves the handles on request,
 * skipping dead ones, so the result can be shorter than the stored list.
 */
#include "engine/Scene.h"

#include "engine/GameObject.h"

namespace engine {

Scene::Scene(std::string name, std::string path, std::string source,
             std::vector<Ref<GameObject>> roots)
    : name_(std::move(name)),
      path_(std::move(path)),
      source_(std::move(source)),
      roots_(std::move(roots)) {}

std::vector<GameObject*> Scene::GetRootGameObjects() const {
    std::vector<GameObject*> live;
    for (const auto& root : roots_)
        if (GameObject* go = root.get())
            live.push_back(go);
    return live;
}

}  // namespace engine
