// runtime::RuntimeTestPeer: takes back what a test gave the process's runtime, so the next
// test (or the next timed boot) can load and supply the same images again.
//
//   void TearDown() override { runtime::RuntimeTestPeer::ForgetLoadedModules(rt); }
#pragma once

#include "runtime/Runtime.h"

namespace runtime {

struct RuntimeTestPeer {
    // Loaded modules leave the module list and the engine's type registry, so another image of
    // the same name can be loaded; their code stays mapped. Main thread.
    static void ForgetLoadedModules(Runtime& runtime) { runtime.DropLoadedModules(); }
    // Every precompiled module counts as having no metadata image supplied. Any thread.
    static void ForgetSuppliedMetadata(Runtime& runtime) { runtime.ClearSuppliedMetadata(); }
};

}  // namespace runtime
