#include "engine/Object.h"

#include "engine/GameObject.h"
#include "engine/MainThread.h"
#include "engine/ObjectAccess.h"

namespace engine {

namespace {
std::atomic<std::int64_t> nextInstanceId{1};
}  // namespace

Object::Object(std::string name)
    : name_(std::move(name)),
      instanceId_(nextInstanceId.fetch_add(1, std::memory_order_relaxed)),
      life_(std::make_shared<detail::Life>()) {}

Object::~Object() {
    life_->alive.store(false, std::memory_order_release);
}

void Object::Destroy(Object* object) {
    if (!object || !object->IsAlive() || object->dying_ || object->destroyScheduled_)
        return;
    detail::ObjectAccess::ScheduleDestroy(*object);
}

void Object::DestroyImmediate(Object* object) {
    if (!object || !object->IsAlive() || object->dying_)
        return;
    detail::ObjectAccess::DestroyNow(*object);
}

void Object::DontDestroyOnLoad(Object* object) {
    if (!object || !object->IsAlive())
        return;
    GameObject* go = dynamic_cast<GameObject*>(object);
    if (!go) {
        auto* component = dynamic_cast<Component*>(object);
        if (!component || !component->attached())
            return;
        go = &component->gameObject();
    }
    // The flag goes on the root of the tree, so marking a child or its component keeps the whole
    // tree.
    while (go->parent_)
        go = go->parent_;
    go->dontDestroyOnLoad_ = true;
}

}  // namespace engine
