/*
 * Captures the calling thread's stack as addresses and turns them into frames, at once or later,
 * while a background thread can prepare symbols ahead. Capture asks the thread's RecentStacks
 * first and the Symboliser only on a miss; CaptureAddresses stops at the addresses, which Resolve
 * symbolises afterwards. All three call Revalidate before they unwind or look anything up. A
 * StackTrace holds a view of frame pointers and the owner that keeps them alive, and builds a
 * vector of frames only when frames() is called.
 */
#include "core/StackTrace.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/RecentStacks.h"
#include "core/StartFrames.h"
#include "core/Symboliser.h"
#include "core/Trace.h"
#include "core/Unwinder.h"

namespace core {

using detail::RecentStacks;
using detail::StartFrames;
using detail::Symboliser;
using detail::Unwinder;
using detail::Unwound;

namespace {

// The warm-up's thread: started on the first request, joined at exit once the unit it is
// reading is done.
class WarmUpThread {
  public:
    static WarmUpThread& Instance() {
        static WarmUpThread thread;
        return thread;
    }
    // Sites join those still waiting, so requests made during one pass are served together by the
    // next. The thread is started under the lock, so two first callers cannot both start it.
    void Request(std::vector<std::uintptr_t> sites) {
        std::lock_guard lock(mutex_);
        ++requested_;
        sites_.insert(sites_.end(), sites.begin(), sites.end());
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        wake_.notify_all();
    }
    // Waits for the requests made before this call, not for later ones. With none made, 0 >= 0
    // holds and it returns at once.
    void Finish() {
        std::unique_lock lock(mutex_);
        const std::uint64_t wanted = requested_;
        done_.wait(lock, [&] { return finished_ >= wanted; });
    }
    ~WarmUpThread() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so that Run cannot test the old value and then sleep through
            // the notification. The lock is released before the join because Run needs it to
            // leave.
            stop_.store(true, std::memory_order_relaxed);
            wake_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

  private:
    WarmUpThread() = default;
    void Run() {
        Trace::NameThread("stack warm-up");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return stop_.load(std::memory_order_relaxed) || finished_ < requested_;
            });
            if (stop_.load(std::memory_order_relaxed))
                break;
            // The count is taken together with the sites it covers. If a third request comes while
            // 2 is being served, finished_ becomes 2, still below 3, and the loop goes round
            // again.
            const std::uint64_t serving = requested_;
            const std::vector<std::uintptr_t> sites = std::move(sites_);
            sites_.clear();
            // Symbols are read without the mutex, so Request and the destructor need not wait for
            // a pass to end.
            lock.unlock();
            // An unload in the middle takes away what it was reading: it reads the new state.
            while (!Symboliser::Instance().WarmUp(stop_, sites) &&
                   !stop_.load(std::memory_order_relaxed)) {
            }
            lock.lock();
            finished_ = serving;
            done_.notify_all();
        }
        // Requests left unserved at a stop count as finished, or a thread waiting in Finish would
        // never wake.
        finished_ = requested_;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t requested_ = 0, finished_ = 0;  // guarded by mutex_
    std::vector<std::uintptr_t> sites_;           // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

__attribute__((noinline)) void StackTrace::WarmUp() {
    WarmUpThread::Instance().Request(CaptureAddresses().addresses_);
}

void StackTrace::FinishWarmUp() {
    WarmUpThread::Instance().Finish();
}

// Leaves copy_ alone, so it must come before the first frames() call on this trace.
void StackTrace::Adopt(std::shared_ptr<const void> owner, std::span<const StackFrame* const> refs) {
    owner_ = std::move(owner);
    refs_ = refs;
}

// Kept out of line because the first address is dropped as Capture's own; inlined, that would lose
// a frame of the caller.
__attribute__((noinline)) StackTrace StackTrace::Capture(std::size_t skip) {
    TraceSpan span("stack capture");
    auto& symboliser = Symboliser::Instance();
    // Before the unwind: what was learned of an unloaded library must not be taken for its
    // successor's.
    symboliser.Revalidate();
    Unwound unwound;
    Unwinder::Unwind(unwound);
    // The first address is inside Capture itself; the C runtime's start frames say nothing.
    std::span<const std::uintptr_t> addresses(unwound.addresses.data() + 1,
                                              unwound.count > 1 ? unwound.count - 1 : 0);
    // With 12 addresses unwound the span holds 11; if 9 of them are the program's, the last 2 go.
    addresses = addresses.first(StartFrames::ProgramFrameCount(addresses));
    StackTrace trace;
    if (addresses.empty())
        return trace;
    thread_local RecentStacks recent;
    auto frames = recent.Find(symboliser.Serial(), addresses, skip);
    if (!frames) {
        frames = symboliser.FramesOf(addresses, skip);
        // A failed lookup is not kept, so the next capture here tries again.
        if (frames)
            recent.Keep(addresses, skip, frames);
    }
    if (frames) {
        // Taken before the move, which leaves `frames` null.
        const std::span<const StackFrame* const> refs = frames->refs;
        trace.Adopt(std::move(frames), refs);
    }
    return trace;
}

__attribute__((noinline)) StackAddresses StackTrace::CaptureAddresses() {
    auto& symboliser = Symboliser::Instance();
    symboliser.Revalidate();
    Unwound unwound;
    Unwinder::Unwind(unwound);
    StackAddresses captured;
    // The first address is inside this function; the C runtime's start frames say nothing.
    if (unwound.count > 1) {
        const std::span<const std::uintptr_t> addresses(unwound.addresses.data() + 1,
                                                        unwound.count - 1);
        const auto kept = addresses.first(StartFrames::ProgramFrameCount(addresses));
        captured.addresses_.assign(kept.begin(), kept.end());
    }
    return captured;
}

StackTrace StackAddresses::Resolve(std::size_t skip) const {
    TraceSpan span("stack symbols");
    auto& symboliser = Symboliser::Instance();
    // Libraries may have been unloaded since the addresses were captured.
    symboliser.Revalidate();
    StackTrace trace;
    if (addresses_.empty())
        return trace;
    if (auto frames = symboliser.FramesOf(addresses_, skip)) {
        const std::span<const StackFrame* const> refs = frames->refs;
        trace.Adopt(std::move(frames), refs);
    }
    return trace;
}

StackTrace StackTrace::FromFrames(std::vector<StackFrame> frames) {
    struct Owned {
        std::vector<StackFrame> frames;
        std::vector<const StackFrame*> refs;
    };
    // The refs point into the vector beside them, so that vector must not change once they are
    // made. Moving the shared pointer leaves both in place.
    auto owned = std::make_shared<Owned>();
    owned->frames = std::move(frames);
    owned->refs.reserve(owned->frames.size());
    for (const StackFrame& frame : owned->frames)
        owned->refs.push_back(&frame);
    StackTrace trace;
    const std::span<const StackFrame* const> refs = owned->refs;
    trace.Adopt(std::move(owned), refs);
    return trace;
}

// The vector made by frames() is not shared: each trace deletes its own, and a shared pointer
// would be deleted twice.
StackTrace::StackTrace(const StackTrace& other) : refs_(other.refs_), owner_(other.owner_) {}

StackTrace::StackTrace(StackTrace&& other) noexcept
    : refs_(std::move(other.refs_)),
      owner_(std::move(other.owner_)),
      copy_(other.copy_.load(std::memory_order_relaxed)) {
    // A trace being moved from is no other thread's to read: no locked exchange needed.
    other.copy_.store(nullptr, std::memory_order_relaxed);
    // Moving a span only copies it, so the view is emptied by hand, as its owner has gone.
    other.refs_ = {};
}

StackTrace& StackTrace::operator=(const StackTrace& other) {
    if (this != &other) {
        // Copying first lets the move assignment also drop the vector made from the old frames.
        StackTrace copy(other);
        *this = std::move(copy);
    }
    return *this;
}

StackTrace& StackTrace::operator=(StackTrace&& other) noexcept {
    if (this != &other) {
        refs_ = other.refs_;
        other.refs_ = {};
        owner_ = std::move(other.owner_);
        // Takes over the other's vector and deletes this trace's old one, which ends references
        // that frames() gave out earlier.
        delete copy_.exchange(other.copy_.exchange(nullptr, std::memory_order_acq_rel),
                              std::memory_order_acq_rel);
    }
    return *this;
}

StackTrace::~StackTrace() {
    delete copy_.load(std::memory_order_acquire);
}

const std::vector<StackFrame>& StackTrace::frames() const {
    if (const auto* made = copy_.load(std::memory_order_acquire))
        return *made;
    auto fresh = std::make_unique<std::vector<StackFrame>>();
    fresh->reserve(refs_.size());
    for (const StackFrame* frame : refs_)
        fresh->push_back(*frame);
    const std::vector<StackFrame>* expected = nullptr;
    // Threads may race to here without a lock. One publishes its vector; a loser's is freed by
    // `fresh`, and the failed exchange has put the winner's into `expected`.
    if (copy_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return *fresh.release();
    return *expected;  // another thread made it first
}

std::string StackTrace::ToString() const {
    std::string text;
    for (const StackFrame* frame : refs_) {
        if (!text.empty())
            text += '\n';
        if (frame->method.empty()) {
            text += "??";
        } else {
            if (!frame->declaringType.empty()) {
                text += frame->declaringType;
                text += "::";
            }
            text += frame->method;
            text += '(';
            for (std::size_t k = 0; k < frame->parameterTypes.size(); ++k) {
                if (k > 0)
                    text += ", ";
                text += frame->parameterTypes[k];
            }
            text += ')';
        }
        if (!frame->file.empty()) {
            text += " (at ";
            text += frame->file;
            text += ':';
            text += std::to_string(frame->line);
            text += ')';
        } else if (!frame->module.empty()) {
            text += " (in ";
            text += frame->module;
            text += ')';
        }
    }
    return text;
}

}  // namespace core
