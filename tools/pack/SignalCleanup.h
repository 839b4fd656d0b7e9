// pack::SignalCleanup: a file to remove if the process is interrupted (SIGINT, SIGTERM) while
// this object lives. The handler removes every registered file, then lets the signal end the
// process as it would have. Slots are fixed, so the handler only reads and unlinks.
//
//   pack::SignalCleanup::Install();          // once, from main
//   pack::SignalCleanup guard(temporaryPath); // removed if killed before guard goes
//
// The path must outlive the guard (it is not copied). Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace pack {

class SignalCleanup {
  public:
    static constexpr std::size_t kSlots = 64;

    static void Install();

    // Throws core::IoError when every slot is taken.
    explicit SignalCleanup(const std::string& path);
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    // Implementation.
  private:
    std::size_t slot_;
};

}  // namespace pack
