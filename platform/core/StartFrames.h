// core::detail::StartFrames: the frames at the outer end of a stack that the C runtime runs to
// start the program or a thread (private to core).
//
// On the main thread they are the executable's entry point, the C library's frames that call
// main, and main itself; on any other thread, the thread library's start routine and the
// clone that made the thread. They say nothing of the code that captured the stack, so a
// capture leaves them out. They are known by where their addresses lie, not by their names:
// the run of outermost frames inside the C library (the object that holds getauxval), beyond
// it the executable's entry point (the object of AT_ENTRY), and on the main thread the
// executable's frame that this run called. A stack whose outer end is not inside the C library (a
// thread that another runtime started, say) keeps every frame. Any thread.
//
//   auto kept = StartFrames::ProgramFrameCount(addresses);   // addresses[0, kept) stay
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace core::detail {

class StartFrames {
  public:
    // How many of `addresses` (call sites, innermost first) come before the start frames.
    static std::size_t ProgramFrameCount(std::span<const std::uintptr_t> addresses);
};

}  // namespace core::detail
