// core::Trace: a recorder of timed spans and instant events, written as trace-event JSON (the
// format chrome://tracing and Perfetto read).
//
// Off by default. While off, a span or an instant costs one relaxed atomic load and records
// nothing, so the platform and the boot layer may open spans on every phase unconditionally.
// While on, every event keeps the thread it happened on (threads may name themselves), and
// its time in microseconds since Start(). Every function is thread-safe.
//
//   core::Trace::Start();
//   { core::TraceSpan span("open bundle", name); ... }   // a span on this thread
//   core::Trace::Instant("log", {{"level", "I"}, {"text", text}});
//   core::Trace::Stop();
//   core::Trace::WriteJson("boot.trace.json");            // throws core::IoError
//
// A span that stays open across a task's waits may overlap other spans of its thread without
// nesting in them; the writer emits such spans as async begin/end pairs ("b"/"e"), every
// other span as a complete event ("X"), so viewers draw both.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

class Trace {
  public:
    // Begins a new recording (earlier events are dropped) and turns recording on.
    static void Start();
    // Turns recording off; what was recorded stays until the next Start().
    static void Stop();
    static bool enabled() { return enabled_.load(std::memory_order_relaxed); }

    // Names this process in the trace and gives its events `id` as their process id (by
    // default the system's), so that traces of several processes merged into one stay apart.
    static void NameProcess(std::string_view name, int id);

    // Names the calling thread in the trace ("main", "worker 2"). May be called while off.
    static void NameThread(std::string_view name);
    // The calling thread's name, or "thread N" for a thread that gave none.
    static std::string ThreadName();

    using Args = std::initializer_list<std::pair<std::string_view, std::string_view>>;
    static void Instant(std::string_view name, Args args = {});

    // The recording as one trace-event JSON document; its "originMicros" is the steady clock's
    // reading at Start(), which the "ts" of its events count from.
    static std::string ToJson();
    // Writes ToJson() to `path` (replaced whole; no partial file on failure).
    static void WriteJson(std::string_view path);

    // Implementation.
  private:
    friend class TraceSpan;
    static std::uint64_t Begin(std::string_view name, std::string_view detail);
    static void End(std::uint64_t span);
    static std::atomic<bool> enabled_;
};

// A span from construction to destruction, on the thread that constructed it. `name` says
// what kind of work it is ("open bundle"); `detail`, shown with it, says on what ("scenes_core").
class TraceSpan {
  public:
    explicit TraceSpan(std::string_view name, std::string_view detail = {})
        : span_(Trace::enabled() ? Trace::Begin(name, detail) : 0) {}
    ~TraceSpan() {
        if (span_ != 0)
            Trace::End(span_);
    }
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

    // Implementation.
  private:
    std::uint64_t span_;
};

}  // namespace core
