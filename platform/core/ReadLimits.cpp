/*
 * Words the refusal of a read past its limit and passes it to one process-wide sink, shared under
 * a mutex, or to stderr while none is set.
 */
#include "core/ReadLimits.h"

#include <cstdio>
#include <mutex>

namespace core {
namespace {

// Never destroyed: workers may read (and warn) while the process exits.
std::mutex& SinkMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Empty until a sink is installed; callers hold SinkMutex while they touch it.
std::function<void(std::string_view)>& Sink() {
    static auto* sink = new std::function<void(std::string_view)>;
    return *sink;
}

}  // namespace

std::string ReadLimit::Describe() const {
    // The largest unit that divides exactly wins: 64ull << 20 gives "64 MiB", 1.5 GiB gives "1536
    // MiB", and 0 gives "0 GiB".
    std::string size = bytes % (1ull << 30) == 0   ? std::to_string(bytes >> 30) + " GiB"
                       : bytes % (1ull << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                                   : std::to_string(bytes) + " bytes";
    return "the " + std::string(name) + " of " + size;
}

std::string OverLimitText(std::string_view what, const ReadLimit& limit, std::uint64_t bytes) {
    return "'" + std::string(what) + "' holds " + std::to_string(bytes) + " bytes, more than " +
           limit.Describe();
}

void SetOverLimitWarning(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(SinkMutex());
    // An empty function brings the stderr output back.
    Sink() = std::move(sink);
}

void WarnOverLimit(std::string_view what, const ReadLimit& limit, std::uint64_t bytes) {
    std::string text = "Read refused: " + OverLimitText(what, limit, bytes);
    std::function<void(std::string_view)> sink;
    {
        // The sink is copied under the lock but called after it, so one that warns or installs
        // another sink does not deadlock.
        std::lock_guard lock(SinkMutex());
        sink = Sink();
    }
    if (sink)
        sink(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace core
