#include "AOTGenericRef/AOTGenericMethodReferences.h"

#include "AOTGenericRef/GenericReferenceCalls.h"

namespace aot {

void AOTGenericMethodReferences::ForceAOTGenericReferences() noexcept {
    try {
        GenericReferenceCalls::JavaSystem(true);
        GenericReferenceCalls::JavaObject(true);
        GenericReferenceCalls::PlayerActivity();
    } catch (...) {
    }
    try {
        GenericReferenceCalls::RootObject();
    } catch (...) {
    }
}

}  // namespace aot
