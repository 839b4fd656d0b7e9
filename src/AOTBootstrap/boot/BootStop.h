// aot::BootStop: tells the host that the boot gave up before its main scene.
//
// The boot layer calls Report() where it stops for good (its hot-update code could not be
// loaded or verified), after its log lines; it logs nothing itself. The host, which judges
// failed starts, sets the listener before the boot scene opens. Main thread only.
//
//   aot::BootStop::SetListener([&] { starts.Stopped(); });
#pragma once

#include <functional>

namespace aot {

class BootStop {
  public:
    BootStop() = delete;

    // Replaces the listener; an empty one removes it. It must not throw.
    static void SetListener(std::function<void()> listener);
    static void Report();
};

}  // namespace aot
