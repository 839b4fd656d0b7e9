/*
 * Recurses to the requested depth, then writes all the W records in one loop there, so they share
 * one call stack.
 */
#include "LogSite.h"

#include <atomic>

#include "LogLib/Log.h"

namespace {

std::atomic<int> gAfterCall{0};  // work after each call keeps the recursion a recursion

[[gnu::noinline]] void AtDepth(int depth, int repeats) {
    // Depth must not be negative; 8 gives nine nested AtDepth frames, counting down to 0.
    if (depth == 0) {
        for (int k = 0; k < repeats; ++k)
            aot::Log::W("player {0} left {1}", k, "battle_07");
    } else {
        AtDepth(depth - 1, repeats);
    }
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void log_site_warn(int depth, int repeats) {
    AtDepth(depth, repeats);
}
