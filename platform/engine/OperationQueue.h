// engine::detail::OperationQueue: the operations started and not yet published (private to the
// engine), in start order. Launch may be called from any thread; the rest is main thread.
#pragma once

#include <memory>

#include "engine/AsyncOperation.h"

namespace engine::detail {

class OperationQueue {
  public:
    static void Add(std::shared_ptr<detail::OperationState> state);
    // Publishes `state` now, if its work finished and it is not yet published.
    static void Publish(detail::OperationState& state);
    // The publish phase of a frame: every finished operation, in start order.
    static void PublishFinished();
    // Forgets every unpublished operation (marking it published without its publish step).
    static void DropPending();
    static bool HasPending();
};

}  // namespace engine::detail
