/*
 * Builds and rearranges the tree of objects and their components. Ownership runs downwards: an
 * object owns its components and children, ObjectAccess holds the roots in the world, and a
 * detached root belongs to whoever created it. When a change to an object in the world turns its
 * effective activity on, its tree is woken; when it turns it off, the tree's tasks are stopped.
 * Detached trees skip both until they enter the world.
 */
#include "engine/GameObject.h"

#include <algorithm>

#include "engine/EngineLog.h"
#include "engine/MainThread.h"
#include "engine/ObjectAccess.h"

namespace engine {

namespace {
// An object counts as within itself, and a null object is within nothing.
bool IsWithin(const GameObject* object, const GameObject* ancestor) {
    for (; object; object = object->parent())
        if (object == ancestor)
            return true;
    return false;
}

// Copies depth first into a detached tree, so SetActive and AddComponent wake nothing while the
// copy is incomplete. Destroyed components and children are absent, since components() and
// children() leave them out.
std::unique_ptr<GameObject> CopyTree(const GameObject& original) {
    auto copy = GameObject::CreateDetached(original.name());
    copy->SetActive(original.activeSelf());
    for (Component* component : original.components()) {
        if (auto clone = component->Clone()) {
            copy->AddComponent(std::move(clone));
        } else {
            EngineLog::Warning("Instantiate: a component of " + original.name() +
                                   " cannot be copied and is left out",
                               &original);
        }
    }
    for (GameObject* child : original.children())
        copy->AddChild(CopyTree(*child));
    return copy;
}
}  // namespace

GameObject::GameObject(std::string name) : Object(std::move(name)) {}

GameObject::~GameObject() = default;

GameObject* GameObject::Create(std::string name) {
    return detail::ObjectAccess::AddRoot(CreateDetached(std::move(name)));
}

std::unique_ptr<GameObject> GameObject::CreateDetached(std::string name) {
    detail::MainThread::IsCurrent();  // the first user of the engine fixes the main thread
    return std::unique_ptr<GameObject>(new GameObject(std::move(name)));
}

GameObject* GameObject::Instantiate(const GameObject& original) {
    if (!original.IsAlive())
        throw core::NullReferenceError("Instantiate: the original object is destroyed");
    // A clone source, where set, replaces the generic copy entirely. Its result is checked below
    // because AddRoot takes over a root that is not yet in the world.
    std::unique_ptr<GameObject> copy =
        original.cloneSource_ ? original.cloneSource_() : CopyTree(original);
    if (!copy)
        throw core::Error("Instantiate: the clone source of " + original.name() + " made nothing");
    if (copy->parent_ || copy->inWorld_)
        throw core::Error("Instantiate: the clone source must make a detached root");
    // The cast is there only for the handle's type; the original is not changed here.
    copy->instantiatedFrom_ = Held<Object>(const_cast<GameObject*>(&original));
    return detail::ObjectAccess::AddRoot(std::move(copy));
}

Component* GameObject::AddComponent(std::unique_ptr<Component> component) {
    if (!component)
        throw core::NullReferenceError("AddComponent: the component is null");
    if (detail::ObjectAccess::Dying(*this))
        throw core::NullReferenceError("AddComponent: the object " + name() + " is destroyed");
    if (component->attached())
        throw core::Error("AddComponent: the component is already attached to an object");
    Component* added = component.get();
    added->gameObject_ = this;
    added->setName(name());
    // Stored before Awaken, so code that runs on waking already finds the component in the list.
    // `added` stays valid because only the owning pointer moves.
    components_.push_back(std::move(component));
    // Registration happens even on an inactive object; waking is left until SetActive or SetParent
    // makes it active.
    if (inWorld_) {
        detail::ObjectAccess::RegisterLive(*added);
        if (activeInHierarchy())
            detail::ObjectAccess::Awaken(*added);
    }
    return added;
}

// Returns a fresh list without the destroyed components, so a caller may add components while
// walking it.
std::vector<Component*> GameObject::components() const {
    std::vector<Component*> live;
    live.reserve(components_.size());
    for (const auto& c : components_)
        if (c->IsAlive())
            live.push_back(c.get());
    return live;
}

std::vector<GameObject*> GameObject::children() const {
    std::vector<GameObject*> live;
    live.reserve(children_.size());
    for (const auto& c : children_)
        if (c->IsAlive())
            live.push_back(c.get());
    return live;
}

// One inactive ancestor is enough to make the whole branch below it inactive.
bool GameObject::activeInHierarchy() const {
    for (const GameObject* o = this; o; o = o->parent_)
        if (!o->active_)
            return false;
    return true;
}

// Only the root's flag counts; one set on a child has no effect while it has a parent.
bool GameObject::dontDestroyOnLoad() const {
    const GameObject* root = this;
    while (root->parent_)
        root = root->parent_;
    return root->dontDestroyOnLoad_;
}

void GameObject::SetActive(bool active) {
    if (active_ == active)
        return;
    // Effective activity is compared, not the object's own flag: switching an object on under an
    // inactive parent goes from false to false and wakes nothing.
    bool wasActive = activeInHierarchy();
    active_ = active;
    bool nowActive = activeInHierarchy();
    if (!inWorld_ || wasActive == nowActive)
        return;
    if (nowActive) {
        detail::ObjectAccess::AwakenTree(*this);
    } else {
        detail::ObjectAccess::StopTreeTasks(*this);
    }
}

void GameObject::SetParent(GameObject* parent) {
    if (parent == parent_)
        return;
    // Both must be on the same side, because this method never moves an object into or out of the
    // world; AddChild does that for detached trees.
    if (parent && parent->inWorld_ != inWorld_)
        throw core::Error("SetParent: " + name() +
                          " and its new parent must both be in the world or both detached");
    // A cycle would make the object own itself and leave the walks up the parents without an end.
    if (parent && IsWithin(parent, this))
        throw core::Error("SetParent: " + name() +
                          " cannot be put under itself or one of its children");
    // There is no owning pointer to take here: a detached root is in neither a parent's list nor
    // the world's roots.
    if (!inWorld_ && !parent_)
        throw core::Error("SetParent: a detached root is owned by its creator; use AddChild");
    if (!inWorld_ && !parent)
        throw core::Error(
            "SetParent: a detached object cannot become a root; keep it under a parent");
    if (parent && detail::ObjectAccess::Dying(*parent))
        throw core::NullReferenceError("SetParent: the new parent is destroyed");

    // Taken before the links change, to be compared with the state under the new parent.
    bool wasActive = activeInHierarchy();
    std::unique_ptr<GameObject> self;
    if (parent_) {
        auto& siblings = parent_->children_;
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [&](const auto& c) { return c.get() == this; });
        // The owning pointer is moved out before the erase; erasing it in place would destroy this
        // object in the middle of its own method.
        self = std::move(*it);
        siblings.erase(it);
    } else {
        self = detail::ObjectAccess::TakeRoot(*this);
    }
    parent_ = parent;
    if (parent) {
        parent->children_.push_back(std::move(self));
    } else {
        detail::ObjectAccess::AddRoot(std::move(self));
    }
    bool nowActive = activeInHierarchy();
    // A move between two active parents, or two inactive ones, neither wakes the tree nor stops
    // its tasks.
    if (wasActive == nowActive)
        return;
    if (nowActive) {
        detail::ObjectAccess::AwakenTree(*this);
    } else {
        detail::ObjectAccess::StopTreeTasks(*this);
    }
}

GameObject* GameObject::AddChild(std::unique_ptr<GameObject> child) {
    if (!child)
        throw core::NullReferenceError("AddChild: the child is null");
    if (child->parent_ || child->inWorld_)
        throw core::Error("AddChild: the child must be a detached root");
    // The child has no parent, so this catches an object added to itself and the root of the tree
    // that this object sits in.
    if (IsWithin(this, child.get()))
        throw core::Error("AddChild: an object cannot be put under itself");
    if (detail::ObjectAccess::Dying(*this))
        throw core::NullReferenceError("AddChild: the parent is destroyed");
    GameObject* added = child.get();
    added->parent_ = this;
    children_.push_back(std::move(child));
    // Brings the child into the world at once; under a detached parent it stays detached along
    // with the rest of the tree.
    if (inWorld_)
        detail::ObjectAccess::EnterWorld(*added);
    return added;
}

}  // namespace engine
