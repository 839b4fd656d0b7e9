#include "java/Errors.h"

namespace java {
namespace {

std::string ExceptionMessage(std::string_view className, std::string_view member,
                             const std::string& javaClass,
                             const std::optional<std::string>& javaMessage) {
    std::string text = javaClass + " thrown by " + std::string(className);
    if (!member.empty())
        text += "." + std::string(member);
    text += ": " + javaMessage.value_or("(no message)");
    return text;
}

}  // namespace

NoVm::NoVm()
    : JavaError(
          "no Java VM in this process: the Java bridge needs one created with java::Vm::Create "
          "or handed over by the application") {}

NoSuchClass::NoSuchClass(std::string_view className, std::string_view javaMessage)
    : JavaError("Java class " + std::string(className) + " not found" +
                (javaMessage.empty() ? std::string() : " (" + std::string(javaMessage) + ")")),
      className_(className) {}

NoSuchMember::NoSuchMember(std::string_view className, std::string_view member,
                           std::string_view detail)
    : JavaError("Java class " + std::string(className) + " has no usable " + std::string(member) +
                (detail.empty() ? std::string() : ": " + std::string(detail))),
      className_(className),
      member_(member) {}

JavaException::JavaException(std::string_view className, std::string_view member,
                             std::string javaClass, std::optional<std::string> javaMessage,
                             std::string javaStackText)
    : JavaError(ExceptionMessage(className, member, javaClass, javaMessage)),
      className_(className),
      member_(member),
      javaClass_(std::move(javaClass)),
      javaMessage_(std::move(javaMessage)),
      javaStackText_(std::move(javaStackText)) {}

NullObjectError::NullObjectError(std::string_view member)
    : core::NullReferenceError("Java call " + std::string(member) + " on a null object") {}

}  // namespace java
