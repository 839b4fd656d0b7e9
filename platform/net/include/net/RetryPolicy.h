// net::RetryPolicy: how often and how patiently the delivery retries what may pass (a refused
// or reset connection, a stall, a 5xx, 408 or 429), and which failures are final at once
// (any other 4xx, a bad URL). A value type.
//
//   net::RetryPolicy retry;                       // 5 attempts, 0.25 s doubling to 4 s
//   auto wait = retry.DelayBefore(attempt);       // attempt counts from 1
#pragma once

#include <chrono>

namespace net {

struct RetryPolicy {
    int attempts = 5;
    std::chrono::milliseconds firstDelay{250};
    std::chrono::milliseconds maxDelay{4000};
    std::chrono::milliseconds connectTimeout{5000};
    // A transfer that moves less than one byte a second for this long counts as cut.
    std::chrono::seconds stallTimeout{15};

    // Doubling from firstDelay, capped, with up to a quarter added at random so clients that
    // failed together do not come back together.
    std::chrono::milliseconds DelayBefore(int attempt) const;
    // `curlCode` is a CURLcode; `status` the HTTP status (0 when none came).
    static bool IsTransient(int curlCode, long status);
};

}  // namespace net
