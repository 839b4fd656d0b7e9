/*
 * Passes straight on to the shared reference calls, without the extra forms.
 */
#include "AOTGenericRef/StartupGenericReferences.h"

#include "AOTGenericRef/GenericReferenceCalls.h"

namespace aot {

void StartupGenericReferences::Run() noexcept {
    GenericReferenceCalls::RunAll(/*holderForms=*/false);
}

}  // namespace aot
