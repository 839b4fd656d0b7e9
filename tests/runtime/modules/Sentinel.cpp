// A valid module that leaves a mark the moment any of its code runs, so a test can tell that
// a refused image never reached the loader.
#include <cstdlib>

#include "runtime/HotUpdateModule.h"

AOT_MODULE("Sentinel", "1.0.0.0");

__attribute__((constructor)) static void MarkLoaded() {
    ::setenv("AOT_SENTINEL_RAN", "1", 1);
}

struct Marker {
    int value = 1;
    AOT_FIELDS(Marker, AOT_FIELD(value))
};
AOT_TYPE("", Marker);
