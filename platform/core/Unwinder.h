// core::detail::Unwinder: the calling thread's call sites, through libunwind (private to core).
//
// Unwind is inlined into its caller, so the first address is inside that caller; a capture
// drops it. Each address is the return address less one: the call itself, which has the
// caller's line, on x86-64 and arm64 alike, whichever way libunwind walked the stack.
// libunwind finds every loaded object's .eh_frame through dl_iterate_phdr, so code loaded from
// a memfd unwinds as fast as any other, and it keeps what it learned of each address in a
// per-thread cache. Any thread, except from a signal handler.
//
//   Unwound unwound;
//   Unwinder::Unwind(unwound);   // unwound.addresses[0, count), innermost first
#pragma once

// Unwinding this process only: the local-only library, without the remote-unwinding parts.
#ifndef UNW_LOCAL_ONLY
#define UNW_LOCAL_ONLY
#endif
#include <libunwind.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace core::detail {

// At most this many frames are unwound.
inline constexpr std::size_t kMaxFrames = 256;

struct Unwound {
    std::array<std::uintptr_t, kMaxFrames> addresses;
    std::size_t count = 0;
};

class Unwinder {
  public:
    // The calling thread's call sites, innermost first, the first inside the caller.
    __attribute__((always_inline)) static void Unwind(Unwound& unwound);

    // The call site of a frame, from the address libunwind handed back for it.
    static std::uintptr_t CallSite(std::uintptr_t unwound);

    // Forgets the cached steps, after a library was unloaded: other code may now live at their
    // addresses.
    static void ForgetCachedSteps();
};

// Implementation.

__attribute__((always_inline)) inline void Unwinder::Unwind(Unwound& unwound) {
    static const bool configured = [] {
        unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
        return true;
    }();
    (void)configured;
    static_assert(sizeof(void*) == sizeof(std::uintptr_t));
#if defined(__SANITIZE_THREAD__)
    // The thread sanitiser ends a thread's state before its key destructors run, and the fast
    // path frees its per-thread trace cache in one: here, step by step, with no such cache.
    unwound.count = 0;
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
        return;
    // The first address is inside the function this is inlined into, as unw_backtrace's is.
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        unwound.addresses[unwound.count++] = ip;
    } while (unwound.count < kMaxFrames && unw_step(&cursor) > 0);
#else
    auto* slots = reinterpret_cast<void**>(unwound.addresses.data());
    const int count = unw_backtrace(slots, static_cast<int>(kMaxFrames));
    unwound.count = count > 0 ? static_cast<std::size_t>(count) : 0;
#endif
    for (std::size_t k = 0; k < unwound.count; ++k)
        unwound.addresses[k] = CallSite(unwound.addresses[k]);
}

inline std::uintptr_t Unwinder::CallSite(std::uintptr_t unwound) {
    // A return address points after the call; the call itself has the caller's line.
#if defined(__aarch64__)
    // unw_get_reg gives the return address. unw_backtrace's fast trace (libunwind 1.6) gives it
    // less one already, but its fallback (when some frame defeats the fast trace it steps the
    // whole stack instead) gives the return address itself. A64 instructions are 4-byte aligned,
    // so rounding up to one finds the return address from either.
    return ((unwound + 3) & ~std::uintptr_t{3}) - 1;
#elif defined(__x86_64__)
    // unw_backtrace, on either of its paths, and unw_get_reg give the return address.
    return unwound - 1;
#else
#error "what libunwind hands back is known for x86-64 and arm64 only"
#endif
}

}  // namespace core::detail
