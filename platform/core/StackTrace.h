// core::StackTrace: the current call stack with method, parameter types, file and line.
//
// Capture unwinds the calling thread; symbolisation is cached per return address, so a call
// site captured again costs an unwind and cache hits only. Thread-safe.
//
//   auto trace = core::StackTrace::Capture(0);        // innermost frame: the caller
//   for (const auto& f : trace.frames()) use(f.declaringType, f.method, f.file, f.line);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace core {

struct StackFrame {
    std::string declaringType;                // full name, "engine::Behaviour"; "" for a free function
    std::string method;                       // "StartCoroutine"
    std::vector<std::string> parameterTypes;  // full names; "std::string", "std::string_view"
    std::string file;                         // source file path as compiled; "" when unknown
    int line = 0;                             // 0 when unknown
};

class StackTrace {
public:
    // The calling thread's stack, skipping `skip` frames inside the caller's own code
    // (0: the first frame is the function that called Capture).
    static StackTrace Capture(std::size_t skip = 0);

    const std::vector<StackFrame>& frames() const { return frames_; }
    // One frame a line: "type::method(params) (at file:line)".
    std::string ToString() const;

    // Implementation.
private:
    std::vector<StackFrame> frames_;
};

}  // namespace core
