#include "engine/OperationQueue.h"

#include <mutex>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/ObjectAccess.h"

namespace engine::detail {

namespace {
std::mutex mutex;
std::vector<std::shared_ptr<detail::OperationState>> pending;  // start order

// Call this only from a catch block: it rethrows the current exception to find its type. An error
// text already stored is kept, and a stored text is never empty, so an empty `error` still means
// no failure.
void LogFailure(std::string_view where, std::string* error) {
    std::string text;
    try {
        throw;
    } catch (const core::Error& e) {
        text = e.message();
        EngineLog::Error(std::string(where) + ": " + e.message() + "\n" + e.stackText());
    } catch (const std::exception& e) {
        text = e.what();
        EngineLog::Error(std::string(where) + ": " + e.what());
    } catch (...) {
        text = "unknown exception";
        EngineLog::Error(std::string(where) + ": unknown exception");
    }
    if (error && error->empty())
        *error = text.empty() ? "error without a message" : text;
}
}  // namespace

void OperationQueue::Add(std::shared_ptr<detail::OperationState> state) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(state));
}

void OperationQueue::Publish(detail::OperationState& state) {
    if (state.published || !state.finished.load(std::memory_order_acquire))
        return;
    // Set before any outside code runs, so a nested Publish of the same state returns at once.
    state.published = true;
    // Marks the step and the callbacks as script code, so objects they destroy are not freed
    // beneath them.
    ObjectAccess::ScriptScope script;
    try {
        state.Publish();
    } catch (...) {
        LogFailure("publishing an asynchronous operation", &state.error);
    }
    // The callbacks run from a local list, so one that changes the state's list cannot disturb the
    // loop. They run even when the publish step failed, and a throwing callback does not stop the
    // next.
    std::vector<std::function<void()>> callbacks = std::move(state.callbacks);
    state.callbacks.clear();
    for (auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
            LogFailure("completion callback", nullptr);
        }
    }
}

void OperationQueue::PublishFinished() {
    std::vector<std::shared_ptr<detail::OperationState>> due;
    {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<detail::OperationState>> kept;
        for (auto& state : pending) {
            // Direct Publish calls leave their entry in the list; it is discarded here.
            if (state->published)
                continue;
            if (state->finished.load(std::memory_order_acquire)) {
                due.push_back(std::move(state));
            } else {
                kept.push_back(std::move(state));
            }
        }
        pending.swap(kept);
    }
    // The lock is released by now, because Add takes the same non-recursive mutex. Operations
    // added here wait for the next call.
    for (auto& state : due)
        Publish(*state);  // publish steps may start operations
}

bool OperationQueue::HasPending() {
    std::lock_guard lock(mutex);
    for (const auto& state : pending)
        if (!state->published)
            return true;
    return false;
}

void OperationQueue::DropPending() {
    std::vector<std::shared_ptr<detail::OperationState>> dropped;
    {
        std::lock_guard lock(mutex);
        dropped.swap(pending);
    }
    for (auto& state : dropped) {
        // Code still sharing the state can call Publish later without effect.
        state->published = true;
        state->callbacks.clear();
    }
}

}  // namespace engine::detail
