// A shared library that is no module: it exports no manifest entry point.
#include <cstdlib>

__attribute__((constructor)) static void MarkLoaded() {
    ::setenv("AOT_NO_MANIFEST_RAN", "1", 1);
}

extern "C" __attribute__((visibility("default"))) int not_a_manifest() {
    return 42;
}
