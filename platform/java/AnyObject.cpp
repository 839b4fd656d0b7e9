/*
 * Gives a wrapped Java value's text, with null as absent.
 */
#include "java/AnyObject.h"

#include "java/TypedForms.h"

namespace java {

Text AnyObject::ToText() const {
    if (object_.isNull())
        return std::nullopt;
    return object_.Call<Text>("toString");
}

}  // namespace java
