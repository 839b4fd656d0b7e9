/*
 * Gives a component checked access to its owner, turning use before attachment into an exception.
 */
#include "engine/Component.h"

#include "engine/GameObject.h"

namespace engine {

Component::~Component() = default;

GameObject& Component::gameObject() const {
    if (!gameObject_)
        throw core::NullReferenceError("component " + name() + " is not attached to an object");
    return *gameObject_;
}

}  // namespace engine
