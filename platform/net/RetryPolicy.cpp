/*
 * Says whether a failed transfer is worth another try, how long to wait before it, and how long a
 * transfer may take for its size.
 */
#include "net/RetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

namespace net {

std::chrono::milliseconds RetryPolicy::DelayBefore(int attempt) const {
    auto delay = firstDelay;
    // With a first delay of 500 ms and a maximum of 4000, attempts 2, 3, 4 and 5 wait 500, 1000,
    // 2000 and 4000. Stopping at the maximum keeps a high attempt number from overflowing.
    for (int i = 2; i < attempt && delay < maxDelay; ++i)
        delay *= 2;
    delay = std::min(delay, maxDelay);
    thread_local std::minstd_rand random{std::random_device{}()};
    // Up to a quarter is added after the cap, so 4000 ms can become 5000; clients that failed
    // together spread out.
    auto jitter = std::uniform_int_distribution<long>(0, std::max<long>(delay.count() / 4, 0));
    return delay + std::chrono::milliseconds(jitter(random));
}

std::chrono::milliseconds RetryPolicy::DeadlineFor(std::uint64_t expectedBytes) const {
    using Ms = std::chrono::milliseconds;
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<Ms::rep>::max() / 2);
    const std::uint64_t rate = std::max<std::uint64_t>(deadlineFloorRate, 1);
    // Whole seconds and the rest are converted apart, so a large byte count is not multiplied by
    // 1000 directly: 2500 bytes at 1000 bytes/s give 2000 + 500 ms.
    const std::uint64_t transfer = expectedBytes / rate * 1000 + expectedBytes % rate * 1000 / rate;
    const auto constant =
        static_cast<std::uint64_t>(std::max<Ms::rep>(deadlineConstant.count(), 0));
    // The quotient is tested as well because the sum may already have wrapped.
    if (expectedBytes / rate >= most / 1000 || transfer + constant >= most)
        return Ms(static_cast<Ms::rep>(most));
    return Ms(static_cast<Ms::rep>(transfer + constant));
}

std::string RetryPolicy::DescribeDeadline(std::uint64_t expectedBytes) const {
    auto seconds = [](std::chrono::milliseconds ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000);
        return std::string(text);
    };
    return "the deadline of " + seconds(DeadlineFor(expectedBytes)) + " (" +
           std::to_string(expectedBytes) + " bytes at " + std::to_string(deadlineFloorRate) +
           " bytes/s + " + seconds(deadlineConstant) + ")";
}

bool RetryPolicy::IsTransient(int curlCode, long status) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OK:
            // A completed transfer is judged by its HTTP status: 503 is tried again, 404 is not.
            return status >= 500 || status == 408 || status == 429;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace net
