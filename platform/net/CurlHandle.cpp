#include "net/CurlHandle.h"

#include <curl/curl.h>
#include <strings.h>

#include <climits>
#include <mutex>

#include "net/NetError.h"

namespace net::detail {

void CurlHandle::Free::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

CurlHandle::CurlHandle(const std::string& url, const RetryPolicy& retry,
                       std::uint64_t expectedBytes, const std::string& caFile)
    : retry_(retry),
      expectedBytes_(expectedBytes),
      deadline_(retry.DeadlineFor(expectedBytes)),
      https_(url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_.reset(curl_easy_init());
    if (!handle_)
        throw DownloadError("libcurl cannot make a request handle");
    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect must not take away what https gave: the catalog's signature covers its
    // bytes, but not who learns what this device fetches.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_ ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(retry.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(retry.stallTimeout.count()));
    // The stall limit misses a server that trickles a byte a second.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::min<long long>(deadline_.count(), LONG_MAX)));
    if (!caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    // The files are hashed; a compressed transfer would only cost CPU on both ends.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
}

std::string CurlHandle::Describe(int curlCode, long status, const char* errorBuffer) const {
    if (curlCode == CURLE_OK)
        return "HTTP " + std::to_string(status);
    std::string text = errorBuffer && *errorBuffer
                           ? errorBuffer
                           : curl_easy_strerror(static_cast<CURLcode>(curlCode));
    if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t micros = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_TOTAL_TIME_T, &micros);
        // libcurl's own clock may stop a little short of the deadline it enforces.
        if (micros / 1000 >= deadline_.count() - 100)
            return "missed " + retry_.DescribeDeadline(expectedBytes_);
    }
    if (curlCode == CURLE_UNSUPPORTED_PROTOCOL && https_) {
        return "refused a redirect from https to another scheme (" + text + ")";
    }
    return text;
}

}  // namespace net::detail
