// engine::Workers: the engine's pool of worker threads, which runs the work of asynchronous
// operations.
//
// Sized from the machine (hardware concurrency, at least 2), started on first use, joined at
// process exit. Work items run in the order they were submitted, several at a time; they must
// not touch game-visible state (that is what an operation's main-thread publish step is for).
// An item wakes the worker that went idle last, so a light load stays on a few warm threads;
// at most two are woken at once, and each woken worker wakes the next while more items wait.
// Every function is thread-safe.
//
//   engine::Workers::Submit([bytes] { Checksum(bytes); });
#pragma once

#include <cstddef>
#include <functional>

namespace engine {

class Workers {
  public:
    // Queues `work`. An exception escaping it is logged on the engine's error channel.
    static void Submit(std::function<void()> work);
    // Blocks until every item submitted so far has finished. Not from a worker thread.
    static void Drain();
    static std::size_t threadCount();
    // True on one of the pool's threads.
    static bool IsWorkerThread();
};

}  // namespace engine
