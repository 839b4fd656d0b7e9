// One capture site, compiled twice: into the bench (precompiled code) and into a module that
// the bench loads from bytes. Each runs `repeats` captures at one site `depth` calls deep and
// returns the frames of the last; the unwind-only form calls unw_backtrace at the same site.
#pragma once

#include <cstddef>

extern "C" {
[[gnu::visibility("default")]] std::size_t capture_site_capture(int depth, int repeats);
[[gnu::visibility("default")]] std::size_t capture_site_unwind(int depth, int repeats);
}
