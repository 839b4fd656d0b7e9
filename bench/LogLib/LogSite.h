// One W record's call site, compiled twice: into the bench (precompiled code) and into a module
// that the bench loads from bytes. Each writes `repeats` records at one site `depth` calls deep.
#pragma once

extern "C" {
[[gnu::visibility("default")]] void log_site_warn(int depth, int repeats);
}
