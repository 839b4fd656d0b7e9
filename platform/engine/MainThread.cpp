#include "engine/MainThread.h"

#include <atomic>
#include <thread>

#include "engine/Workers.h"

namespace engine::detail {

namespace {
std::atomic<std::thread::id> mainThread{};
}  // namespace

bool MainThread::IsCurrent() {
    std::thread::id self = std::this_thread::get_id();
    std::thread::id current = mainThread.load(std::memory_order_acquire);
    if (current == std::thread::id{} && !Workers::IsWorkerThread()) {
        mainThread.compare_exchange_strong(current, self, std::memory_order_acq_rel);
        // Two threads may race to claim the empty id; reloading gives the loser the winner's id,
        // so it returns false.
        current = mainThread.load(std::memory_order_acquire);
    }
    return current == self;
}

void MainThread::Adopt() {
    mainThread.store(std::this_thread::get_id(), std::memory_order_release);
}

}  // namespace engine::detail
