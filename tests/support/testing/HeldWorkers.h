// testing_support::HeldWorkers: keeps every engine worker busy until Release (or destruction),
// so work submitted meanwhile stays queued behind it (workers take items in submission order).
// A test can then act while an operation is surely still running, for as many frames as it
// likes. The held items keep their state, so they may outlive the holder. Main thread.
//
//   testing_support::HeldWorkers held;
//   auto task = engine::Engine::StartTask(LoadSomething());   // its read waits in the queue
//   held.Release();
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/Workers.h"

namespace testing_support {

class HeldWorkers {
  public:
    HeldWorkers() {
        for (std::size_t i = 0; i < engine::Workers::threadCount(); ++i)
            engine::Workers::Submit([state = state_] {
                std::unique_lock lock(state->mutex);
                state->released.wait(lock, [&] { return state->open; });
            });
    }
    ~HeldWorkers() { Release(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void Release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->released.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
