/*
 * Guards publish their paths in a static array of atomic pointers, which the signal handler can
 * read without taking a lock or allocating.
 */
#include "SignalCleanup.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "core/Error.h"

namespace pack {
namespace {

std::atomic<const char*> slots[SignalCleanup::kSlots];

extern "C" void RemoveAndRaise(int signal) {
    for (auto& slot : slots)
        if (const char* path = slot.load())
            ::unlink(path);
    // The signal is blocked while its handler runs, so the raised one takes its default action
    // once the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void SignalCleanup::Install() {
    struct sigaction action {};
    action.sa_handler = &RemoveAndRaise;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

SignalCleanup::SignalCleanup(const std::string& path) {
    for (slot_ = 0; slot_ < kSlots; ++slot_) {
        // Reset for each slot, because a failed exchange overwrites it with the pointer it found.
        const char* empty = nullptr;
        if (slots[slot_].compare_exchange_strong(empty, path.c_str()))
            return;
    }
    throw core::IoError("too many output files at once");
}

SignalCleanup::~SignalCleanup() {
    slots[slot_].store(nullptr);
}

}  // namespace pack
