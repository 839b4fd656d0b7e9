// StartupGenericReferences: the generic-reference routine that the boot component runs first.
//
// Runs the Java groups of GenericReferenceCalls (System, Object, player activity) inside one
// guard, so the first failing call ends all three, then the root-object group inside a guard
// of its own. Every failure is swallowed without a message; with no JVM the first call fails
// and Run returns quietly. Main thread only.
//
//   aot::StartupGenericReferences::Run();   // never throws
#pragma once

namespace aot {

class StartupGenericReferences {
  public:
    StartupGenericReferences() = delete;

    static void Run() noexcept;
};

}  // namespace aot
