/*
 * Reports from a background thread that sleeps on a condition variable and prints the shared byte
 * counter when it wakes. The constructor starts that thread only when the output is wanted. The
 * destructor sets the stop flag, wakes the thread and joins it before the members it reads are
 * destroyed.
 */
#include "Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace pack {
namespace {

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

}  // namespace

std::string Progress::Line(std::uint64_t done, std::uint64_t total, double seconds) {
    // With no time elapsed the rate is 0, which avoids a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    return Megabytes(static_cast<double>(done)) + " of " + Megabytes(static_cast<double>(total)) +
           ", " + Megabytes(rate) + "/s";
}

Progress::Progress(std::string_view label, bool quiet, std::uint64_t total)
    : label_(label), total_(total) {
    if (!quiet && ::isatty(STDERR_FILENO))
        reporter_ = std::thread([this] { Report(); });
}

Progress::~Progress() {
    if (!reporter_.joinable())
        return;
    {
        // Set under the mutex, or the wake-up could fall between the reporter's check of the flag
        // and its sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    reporter_.join();
}

void Progress::Report() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool shown = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool stopping =
            wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Once a line has been shown, stopping prints it again, so the last figures include the
        // bytes added since the previous wake-up.
        if (seconds >= 1.0 || (stopping && shown)) {
            // The trailing blanks cover what a longer previous line left behind.
            std::fprintf(stderr, "\r%s: %s   ", label_.c_str(),
                         Line(done_.load(), total_, seconds).c_str());
            std::fflush(stderr);
            shown = true;
        }
        if (stopping)
            break;
    }
    if (shown)
        std::fputc('\n', stderr);
}

}  // namespace pack
