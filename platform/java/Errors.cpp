/*
 * Builds the text of the bridge's errors and hands it to their base class. The errors that concern
 * a class or member also keep the parts they were given, so a catch site can read them without
 * parsing the text. Two file-local helpers do the formatting.
 */
#include "java/Errors.h"

namespace java {
namespace {

// An empty member leaves out the dot and name. An absent javaMessage becomes "(no message)", while
// a present but empty one leaves nothing after the colon.
std::string ExceptionMessage(std::string_view className, std::string_view member,
                             const std::string& javaClass,
                             const std::optional<std::string>& javaMessage) {
    std::string text = javaClass + " thrown by " + std::string(className);
    if (!member.empty())
        text += "." + std::string(member);
    text += ": " + javaMessage.value_or("(no message)");
    return text;
}

// Control characters (a NUL above all) would cut or garble the message.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, compare
        // below 0x20 and be escaped, spoiling UTF-8 names. A line feed (0x0A) becomes the four
        // characters \x0a.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

NoVm::NoVm()
    : JavaError(
          "no Java VM in this process: the Java bridge needs one created with java::Vm::Create "
          "or handed over by the application") {}

// Only the message gets the escaped name; className_ keeps the name as passed.
NoSuchClass::NoSuchClass(std::string_view className, std::string_view javaMessage)
    : JavaError("Java class " + Printable(className) + " not found" +
                (javaMessage.empty() ? std::string() : " (" + std::string(javaMessage) + ")")),
      className_(className) {}

NoSuchMember::NoSuchMember(std::string_view className, std::string_view member,
                           std::string_view detail)
    : JavaError("Java class " + Printable(className) + " has no usable " + Printable(member) +
                (detail.empty() ? std::string() : ": " + std::string(detail))),
      className_(className),
      member_(member) {}

// The base is built first and reads javaClass and javaMessage, so they may be moved into the
// members only afterwards.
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
    : core::NullReferenceError("Java call " + Printable(member) + " on a null object") {}

}  // namespace java
