// aot::PreparedMapping: the mapping file read and parsed ahead, for the registry's load to take.
//
// Prepare reads the mapping entry of a package ("jar:file://<apk>!/<entry>"; other locations
// are left to the load) and parses it into a map of its own. Take hands that map over while
// the package keeps the device, inode, size and modification time it had before the read, and
// gives none otherwise, so that the load reads the file as it is now. A read that fails, finds
// no text or passes the limit keeps nothing: the load meets the fault itself and reports it.
// Nothing is logged. A location is prepared at most once until Clear: a Take that comes first
// leaves a mark that makes the Prepare a no-op. Thread-safe; Take waits for a Prepare that is
// running on another thread.
//
//   aot::PreparedMapping::Instance().Prepare(location, limit);     // a worker, early
//   if (auto parsed = aot::PreparedMapping::Instance().Take(location)) use(parsed->map);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "AOTBootstrap/bundles/ResourcePathMap.h"

namespace aot {

class PreparedMapping {
  public:
    struct Parsed {
        ResourcePathMap map;
        std::size_t count = 0;  // entries read, repeats included
    };

    static PreparedMapping& Instance();

    // Reads and parses the mapping at `location` of at most `limitBytes`; nothing done for a
    // location that is not in a package, or once prepared or taken since the last Clear.
    void Prepare(std::string_view location, std::uint64_t limitBytes);
    // The parsed mapping of `location`, or none (not prepared, failed, or the package changed).
    std::optional<Parsed> Take(std::string_view location);
    // Drops what was prepared and every mark.
    void Clear();

    // Implementation.
  private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> StampOf(const std::string& file);

    enum class State { Empty, Preparing, Ready, Taken };
    mutable std::mutex mutex_;
    std::condition_variable prepared_;
    State state_ = State::Empty;
    std::string location_;
    std::string file_;  // the package the location lies in
    Stamp stamp_;
    std::optional<Parsed> parsed_;
    std::uint64_t generation_ = 0;  // counts Clears: a Prepare running across one keeps nothing
};

}  // namespace aot
