/*
 * Empties libunwind's cache for the whole local address space; the range 0, 0 means all of it.
 */
#include "core/Unwinder.h"

namespace core::detail {

void Unwinder::ForgetCachedSteps() {
    unw_flush_cache(unw_local_addr_space, 0, 0);
}

}  // namespace core::detail
