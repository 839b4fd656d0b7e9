/*
 * Both entry points recurse through AtDepth to deepen the stack, then loop in the innermost call,
 * so the recursion is paid once, not per capture.
 */
#include "CaptureSite.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>

#include "core/StackTrace.h"

namespace {

std::atomic<int> gAfterCall{0};  // work after each call keeps the recursion a recursion

template <class F>
[[gnu::noinline]] std::size_t AtDepth(int depth, F&& site) {
    // Depth 0 still runs the site inside this call, so depth 3 means four AtDepth calls.
    const std::size_t frames = depth == 0 ? site() : AtDepth(depth - 1, site);
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return frames;
}

}  // namespace

extern "C" std::size_t capture_site_capture(int depth, int repeats) {
    return AtDepth(depth, [repeats] {
        std::size_t frames = 0;
        for (int k = 0; k < repeats; ++k)
            frames = core::StackTrace::Capture(0).size();
        return frames;
    });
}

extern "C" std::size_t capture_site_unwind(int depth, int repeats) {
    return AtDepth(depth, [repeats] {
        void* addresses[256];
        int frames = 0;
        // The array's size caps each walk at 256 frames.
        for (int k = 0; k < repeats; ++k)
            frames = unw_backtrace(addresses, 256);
        return static_cast<std::size_t>(frames);
    });
}
