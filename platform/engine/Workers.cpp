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
thread_local bool onWorker = false;

class Pool {
  public:
    // The threads are started by a thread of their own: the first Submit, often on the main
    // thread in the middle of a frame, then pays for one thread's start, not for a dozen.
    Pool() : threads_(std::max(2u, std::thread::hardware_concurrency())) {
        starter_ = std::thread([this] {
            for (std::size_t i = 0; i < threads_.size(); ++i)
                threads_[i] = std::thread([this, i] {
                    core::Trace::NameThread("worker " + std::to_string(i + 1));
                    Run();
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
        wake_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }

    void Submit(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
            ++outstanding_;
        }
        wake_.notify_one();
    }

    void Drain() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return outstanding_ == 0; });
    }

    std::size_t size() const { return threads_.size(); }

  private:
    void Run() {
        onWorker = true;
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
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
            {
                std::lock_guard lock(mutex_);
                if (--outstanding_ == 0)
                    idle_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t outstanding_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // each slot written by the starter only
    std::thread starter_;               // last: started after the members it uses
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
