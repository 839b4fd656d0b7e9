// A well-formed module that names itself after one of the process's precompiled modules.
#include "runtime/HotUpdateModule.h"

AOT_MODULE("aot_core", "1.0.0.0");

struct Impostor {
    int value = 0;
    AOT_FIELDS(Impostor, AOT_FIELD(value))
};
AOT_TYPE("", Impostor);
