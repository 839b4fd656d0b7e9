// pack::Progress: "bytes done of total, rate" on the terminal for work that takes longer than
// about a second.
//
// Shows nothing when stderr is not a terminal, when quiet, or when the work ends within the
// first second. While shown it rewrites one line of stderr five times a second, from a
// thread of its own that the destructor stops (ending the line). Add() may be called from any
// thread.
//
//   pack::Progress progress("aot-pack apk", quiet, total);
//   progress.Add(written);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pack {

class Progress {
  public:
    Progress(std::string_view label, bool quiet, std::uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Add(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

    // "12.5 MB of 500.0 MB, 210.3 MB/s".
    static std::string Line(std::uint64_t done, std::uint64_t total, double seconds);

    // Implementation.
  private:
    void Report();

    std::string label_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread reporter_;
};

}  // namespace pack
