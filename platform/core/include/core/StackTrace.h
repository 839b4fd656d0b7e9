// core::StackTrace: the current call stack with method, parameter types, file and line.
//
// Capture unwinds the calling thread with libunwind (local only, with its per-thread cache; the
// same path for precompiled code, modules loaded from bytes, x86-64 and arm64; C++ exceptions
// keep the compiler runtime's unwinder) and symbolises each return address through libdw: the
// method from the symbol table, file and line from DWARF, with one frame for each function inlined
// at that address. Symbolisation is cached per return address, and a trace points into that cache
// rather than copying it, so a call site captured again costs an unwind and cache hits only.
// Libraries loaded after the first capture are found on their first miss; modules loaded from bytes
// are found through their core::DebugInfo registration. Separate debug files are looked for on this
// machine only (never through a debuginfod server) and used only when they belong to the same
// build. A capture ends at the outermost frame of the program's own code: the C runtime's start
// (main and what calls it, a thread's start routine and its clone) is left out, found by the
// addresses of those frames (see StartFrames). Any thread may capture at any time, except from
// a signal handler.
//
//   auto trace = core::StackTrace::Capture(0);        // innermost frame: the caller
//   for (const core::StackFrame* f : trace.view()) use(f->method, f->file, f->line);
//   for (const auto& f : trace.frames()) ...          // the same, as a vector (a copy, once)
//
// The first capture in a process reads the symbol tables and DWARF that its frames need
// (milliseconds; tens where large debug files are installed), unless WarmUp read them ahead on
// its thread; a site captured again costs an unwind and cache hits, well under a microsecond.
// Unloading a library starts the cache over; a module registration only drops what was read for
// registered modules.
//
// ToString writes one frame a line, innermost first, no line feed after the last:
//   engine::Behaviour::StartCoroutine(engine::Task) (at /src/platform/engine/Behaviour.cpp:42)
//   RunAll(std::string_view, int) (in libgame.so)       no line information
//   ?? (in libc.so.6)                                   no symbol either
// A name without C++ mangling (a C function, "main") shows "()": its symbol does not tell the
// parameters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct StackFrame {
    std::string declaringType;  // full name, "engine::Behaviour"; "" for a free function
    std::string method;         // "StartCoroutine"
    std::vector<std::string> parameterTypes;  // full names; "std::string", "std::string_view"
    std::string file;                         // source file path as compiled; "" when unknown
    int line = 0;                             // 0 when unknown
    std::string module;  // file name of the shared object, or a registered module's name
};

class StackTrace;

// The return addresses of a stack, symbolised only when asked: an error keeps one, so an error
// that is caught and dropped costs an unwind, not the reading of debug information. Resolve
// gives what Capture would have given at the capture, provided no library whose code is on
// that stack was unloaded in between. Copyable; any thread.
class StackAddresses {
  public:
    // The frames, innermost first (the function that called CaptureAddresses first), less the
    // first `skip` the caller sees, counted as Capture counts them.
    StackTrace Resolve(std::size_t skip = 0) const;
    bool empty() const { return addresses_.empty(); }

    // Implementation.
  private:
    friend class StackTrace;
    friend struct StackTraceTestPeer;
    // Each frame's return address less one (the call, which has the caller's line), innermost
    // first.
    std::vector<std::uintptr_t> addresses_;
};

class StackTrace {
  public:
    // The calling thread's stack, innermost first, skipping `skip` frames (0: the first frame
    // is the function that called Capture; 1: its caller). An inlined function counts as a
    // frame of its own. At most 256 frames are unwound.
    static StackTrace Capture(std::size_t skip = 0);
    // The same stack, unwound now and symbolised by StackAddresses::Resolve.
    static StackAddresses CaptureAddresses();

    // Starts reading, on a thread of its own, what the first captures would read: the symbol
    // tables of every object loaded now, the debug information of every registered module
    // (the game's code), and the frames of the calling thread's stack, whose outer frames the
    // captures that follow from the same code share. A first capture then costs about what a
    // repeated one does, plus the units of its own frames not read yet. Returns at once, having
    // unwound the caller; a capture meanwhile waits for at most one compile unit's reading.
    // Call it again after loading more code. Does not change what any capture gives.
    static void WarmUp();
    // Blocks until the warm-ups asked for so far have ended.
    static void FinishWarmUp();

    // A trace of the given frames, innermost first (for trimming a capture, and for tests).
    static StackTrace FromFrames(std::vector<StackFrame> frames);

    StackTrace() = default;
    StackTrace(const StackTrace& other);
    StackTrace(StackTrace&& other) noexcept;
    StackTrace& operator=(const StackTrace& other);
    StackTrace& operator=(StackTrace&& other) noexcept;
    ~StackTrace();

    // The frames, innermost first, without copying them: they stay valid while the trace does.
    std::span<const StackFrame* const> view() const { return refs_; }
    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    // The frames as a vector, made on the first call (from any thread) and kept with the trace.
    const std::vector<StackFrame>& frames() const;
    // One frame a line: "type::method(params) (at file:line)", see above.
    std::string ToString() const;

    // Implementation.
  private:
    friend class StackAddresses;
    void Adopt(std::shared_ptr<const void> owner, std::span<const StackFrame* const> refs);
    std::span<const StackFrame* const> refs_;
    std::shared_ptr<const void> owner_;  // keeps refs_ and what they point to
    mutable std::atomic<const std::vector<StackFrame>*> copy_{nullptr};
};

}  // namespace core
