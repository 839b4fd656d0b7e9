/*
 * Passes straight on to the shared reference calls, with the extra forms switched on.
 */
#include "AOTGenericRef/AOTGenericMethodReferences.h"

#include "AOTGenericRef/GenericReferenceCalls.h"

namespace aot {

void AOTGenericMethodReferences::ForceAOTGenericReferences() noexcept {
    GenericReferenceCalls::RunAll(/*holderForms=*/true);
}

}  // namespace aot
