// java::AnyObject: any Java value a method or field gives back, as an object.
//
// Takes any declared result type but void: a reference as it is, a primitive boxed into its
// wrapper (an int becomes a java.lang.Integer). May be null. Copyable; thread-safe like
// Object.
//
//   java::AnyObject value = java::Class("java.lang.System").GetStatic<java::AnyObject>("out");
//   if (!value.isNull()) use(value.className(), value.ToText());
#pragma once

#include <string>

#include "java/Object.h"
#include "java/Types.h"

namespace java {

class AnyObject {
  public:
    AnyObject() noexcept = default;
    explicit AnyObject(Object object) noexcept : object_(std::move(object)) {}

    bool isNull() const noexcept { return object_.isNull(); }
    explicit operator bool() const noexcept { return !object_.isNull(); }
    const Object& object() const noexcept { return object_; }
    // "java.lang.Integer" for a boxed int. Throws NullObjectError when null.
    std::string className() const { return object_.className(); }
    // Java's toString() of the value; absent for null.
    Text ToText() const;

    // Implementation.
  private:
    Object object_;
};

}  // namespace java
