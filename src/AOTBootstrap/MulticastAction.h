// aot::MulticastAction: a callback with no arguments and any number of subscribers, the form
// of the boot layer's events (HotUpdateLoader::OnHotUpdateLoaded,
// GameStartup::OnPreloadRemainingAtlasSubBundles).
//
// Invoke runs the subscribers synchronously, in the order they subscribed, on a snapshot of
// the list, so a subscriber may subscribe or unsubscribe others without disturbing the run.
// An exception from a subscriber stops the run and reaches the caller of Invoke. Main thread
// only.
//
//   auto id = loader->OnHotUpdateLoaded.Subscribe([this] { OnHotUpdateLoaded(); });
//   loader->OnHotUpdateLoaded.Unsubscribe(id);
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace aot {

class MulticastAction {
  public:
    using Callback = std::function<void()>;
    using Id = std::uint64_t;

    // Returns an id for Unsubscribe; an empty callback is ignored and gets 0.
    Id Subscribe(Callback callback) {
        if (!callback)
            return 0;
        subscribers_.emplace_back(++lastId_, std::move(callback));
        return lastId_;
    }
    MulticastAction& operator+=(Callback callback) {
        Subscribe(std::move(callback));
        return *this;
    }
    void Unsubscribe(Id id) {
        std::erase_if(subscribers_, [id](const auto& s) { return s.first == id; });
    }
    void Clear() { subscribers_.clear(); }

    bool empty() const { return subscribers_.empty(); }
    std::size_t size() const { return subscribers_.size(); }

    void Invoke() const {
        const auto snapshot = subscribers_;
        for (const auto& [id, callback] : snapshot)
            callback();
    }

    // Implementation.
  private:
    std::vector<std::pair<Id, Callback>> subscribers_;
    Id lastId_ = 0;
};

}  // namespace aot
