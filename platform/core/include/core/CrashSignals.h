// core::CrashSignals: leaves a record on disk when the process dies of a crash signal.
//
// Install() takes SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. On the first of them the handler
// writes "signal <number>\n" to the record's path (created or truncated, no link followed) and
// syncs it and its folder, using only async-signal-safe calls (no allocation, no lock: the
// path is copied at install); then it passes the signal on: to the handler that was in place
// before, or to the default action, raised again, so the process dies as it would have. The
// record is not written when its folder does not exist.
//
// Installed before the JVM is created, it sits below HotSpot's own handlers, which save it and
// call it only for the signals the JVM does not take for itself (its implicit null checks and
// safepoint polls fault by design), so those leave no record. Installed after, HotSpot would
// replace it. Once per process, from the main thread before other threads start.
//
//   core::CrashSignals::Install(starts.CrashRecordPath());
//   java::Vm::Create(options);
#pragma once

#include <array>
#include <csignal>
#include <string_view>

namespace core {

class CrashSignals {
  public:
    static constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

    CrashSignals() = delete;

    // Throws core::Error for a second call, a path too long to keep, or a refused sigaction.
    static void Install(std::string_view recordPath);
};

}  // namespace core
