/*
 * Works out the wait before a retry and sorts failures into those worth retrying and those that
 * are final.
 */
#include "net/RetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <random>

namespace net {

// With the defaults, attempts 1 and 2 both give 250 ms, 3 gives 500 and 5 gives 2000. The cap
// applies before the jitter, so a 4000 ms delay can reach 5000.
std::chrono::milliseconds RetryPolicy::DelayBefore(int attempt) const {
    auto delay = firstDelay;
    for (int i = 2; i < attempt && delay < maxDelay; ++i)
        delay *= 2;
    delay = std::min(delay, maxDelay);
    thread_local std::minstd_rand random{std::random_device{}()};
    auto jitter = std::uniform_int_distribution<long>(0, std::max<long>(delay.count() / 4, 0));
    return delay + std::chrono::milliseconds(jitter(random));
}

bool RetryPolicy::IsTransient(int curlCode, long status) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OK:
            // The transfer itself worked, so the HTTP status decides.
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
