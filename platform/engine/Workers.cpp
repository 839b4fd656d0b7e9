#include "engine/Workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Error.h"
#include "core/Trace.h"
#include "engine/EngineLog.h"

namespace engine {

namespace {
// Set once by each pool thread in Run, so it stays false on other threads.
thread_local bool onWorker = false;

class Pool {
  public:
    // The threads are started by a thread of their own: the first Submit, often on the main
    // thread in the middle of a frame, then pays for one thread's start, not for a dozen.
    Pool() : slots_(std::max(2u, std::thread::hardware_concurrency())) {
        idle_.reserve(slots_.size());
        starter_ = std::thread([this] {
            for (std::size_t i = 0; i < slots_.size(); ++i)
                slots_[i].thread = std::thread([this, i] {
                    core::Trace::NameThread("worker " + std::to_string(i + 1));
                    Run(i);
                });
        });
    }
    ~Pool() {
        starter_.join();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        for (auto& slot : slots_)
            slot.wake.notify_one();
        for (auto& slot : slots_)
            slot.thread.join();
    }

    void Submit(std::function<void()> work) {
        Slot* woken = nullptr;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
            ++outstanding_;
            if (waking_ < kWakingAtOnce)
                woken = TakeIdle();
        }
        if (woken)
            woken->wake.notify_one();
    }

    void Drain() {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return outstanding_ == 0; });
    }

    std::size_t size() const { return slots_.size(); }

  private:
    struct Slot {
        std::thread thread;  // written by the starter only
        std::condition_variable wake;
        bool woken = false;
    };

    // The idle worker to wake next, marked woken; null when none is idle. Under the lock.
    Slot* TakeIdle() {
        if (idle_.empty())
            return nullptr;
        Slot* slot = &slots_[idle_.back()];
        idle_.pop_back();
        slot->woken = true;
        ++waking_;
        return slot;
    }

    // The worker that went idle last is woken first: a light load stays on a few threads,
    // whose caches are warm, and only those pay once for their allocator arena and unwinder
    // cache instead of every thread of the pool in turn.
    void Run(std::size_t index) {
        onWorker = true;
        Slot& self = slots_[index];
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_)
                return;
            if (queue_.empty()) {
                self.woken = false;
                idle_.push_back(index);
                self.wake.wait(lock, [&] { return stopping_ || self.woken; });
                if (self.woken)
                    --waking_;
                continue;
            }
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            Slot* next = queue_.empty() || waking_ >= kWakingAtOnce ? nullptr : TakeIdle();
            lock.unlock();
            if (next)
                next->wake.notify_one();
            try {
                work();
            } catch (const core::Error& e) {
                EngineLog::Error("worker: " + e.message() + "\n" + e.stackText());
            } catch (const std::exception& e) {
                EngineLog::Error(std::string("worker: ") + e.what());
            } catch (...) {
                EngineLog::Error("worker: unknown exception");
            }
            work = nullptr;  // captured state is released before the item counts as done
            lock.lock();
            if (--outstanding_ == 0)
                drained_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::size_t outstanding_ = 0;
    bool stopping_ = false;
    // Workers woken that have not yet reached the queue. A burst of wake-ups from one thread
    // lets the scheduler stack two woken workers on one core while another stays idle, and an
    // open then waits for a whole other open; so at most two are on their way at once, and each
    // woken worker wakes the next when more work waits, from a core of its own.
    static constexpr std::size_t kWakingAtOnce = 2;
    std::size_t waking_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::size_t> idle_;  // idle workers, the last to go idle at the back
    std::thread starter_;            // last: started after the members it uses
};

Pool& Instance() {
    static Pool pool;
    return pool;
}
}  // namespace

void Workers::Submit(std::function<void()> work) {
    if (!work)
        return;
    Instance().Submit(std::move(work));
}

void Workers::Drain() {
    // The calling item is itself counted as unfinished, so waiting here would never end.
    if (onWorker)
        throw core::Error("Workers::Drain called from a worker thread");
    Instance().Drain();
}

std::size_t Workers::threadCount() {
    return Instance().size();
}

bool Workers::IsWorkerThread() {
    return onWorker;
}

}  // namespace engine
