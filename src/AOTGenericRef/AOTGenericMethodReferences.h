// AOTGenericMethodReferences: a second holder of the Java bridge's typed forms.
//
// Nothing calls it; it exists so that its forms are present in the precompiled layer. It
// uses the same forms as StartupGenericReferences plus three more (static "toString" on
// "java.lang.System" as int and as long, a second static "byteValue" as byte), with the same
// guards: failures are swallowed without a message. Main thread only.
#pragma once

namespace aot {

class AOTGenericMethodReferences {
  public:
    // Holds no state; making one does nothing.
    AOTGenericMethodReferences() = default;

    static void ForceAOTGenericReferences() noexcept;
};

}  // namespace aot
