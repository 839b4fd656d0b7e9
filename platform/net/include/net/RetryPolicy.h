// net::RetryPolicy: how often and how patiently the delivery retries what may pass (a refused
// or reset connection, a stall, a 5xx, 408 or 429), and which failures are final at once
// (any other 4xx, a bad URL), and how long one request may take in all. A value type.
//
//   net::RetryPolicy retry;                       // 5 attempts, 0.25 s doubling to 4 s
//   auto wait = retry.DelayBefore(attempt);       // attempt counts from 1
//   auto limit = retry.DeadlineFor(bytes);        // 20 s + bytes at 32 KiB/s
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace net {

struct RetryPolicy {
    int attempts = 5;
    std::chrono::milliseconds firstDelay{250};
    std::chrono::milliseconds maxDelay{4000};
    std::chrono::milliseconds connectTimeout{5000};
    // A transfer that moves less than one byte a second for this long counts as cut.
    std::chrono::seconds stallTimeout{15};
    // A request that is not done within its deadline counts as cut, however steadily it
    // trickles: deadlineConstant plus its expected bytes at deadlineFloorRate bytes a second.
    std::uint64_t deadlineFloorRate = 32 * 1024;
    std::chrono::milliseconds deadlineConstant{20000};

    // Doubling from firstDelay, capped, with up to a quarter added at random so clients that
    // failed together do not come back together.
    std::chrono::milliseconds DelayBefore(int attempt) const;
    // The deadline of one request for `expectedBytes` (a file's size, or a small body's
    // limit when its size is not known). Saturates instead of overflowing.
    std::chrono::milliseconds DeadlineFor(std::uint64_t expectedBytes) const;
    // The deadline as a reason: "the deadline of 1.3 s (300 bytes at 1000 bytes/s + 1 s)".
    std::string DescribeDeadline(std::uint64_t expectedBytes) const;
    // `curlCode` is a CURLcode; `status` the HTTP status (0 when none came).
    static bool IsTransient(int curlCode, long status);
};

}  // namespace net
