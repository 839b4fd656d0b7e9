#include "AOTGenericRef/StartupGenericReferences.h"

#include "AOTGenericRef/GenericReferenceCalls.h"

namespace aot {

void StartupGenericReferences::Run() noexcept {
    // The calls only have to be compiled in; whether they succeed does not matter to the boot.
    try {
        GenericReferenceCalls::JavaSystem(false);
        GenericReferenceCalls::JavaObject(false);
        GenericReferenceCalls::PlayerActivity();
    } catch (...) {
    }
    try {
        GenericReferenceCalls::RootObject();
    } catch (...) {
    }
}

}  // namespace aot
