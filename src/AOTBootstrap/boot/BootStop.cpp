/*
 * Report calls the one listener kept in a function-local static, and does nothing while none is
 * set.
 */
#include "AOTBootstrap/boot/BootStop.h"

#include <utility>

namespace aot {
namespace {

std::function<void()>& Listener() {
    static std::function<void()> listener;
    return listener;
}

}  // namespace

void BootStop::SetListener(std::function<void()> listener) {
    Listener() = std::move(listener);
}

void BootStop::Report() {
    if (Listener())
        Listener()();
}

}  // namespace aot
