#include "net/CurlHandle.h"

#include <curl/curl.h>

#include <mutex>

#include "net/NetError.h"

namespace net::detail {

void CurlHandle::Free::operator()(CURL* handle) const {
    curl_easy_cleanup(handle);
}

CurlHandle::CurlHandle(const std::string& url, const RetryPolicy& retry) {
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
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(retry.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(retry.stallTimeout.count()));
    // The files are hashed; a compressed transfer would only cost CPU on both ends.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
}

std::string CurlHandle::Describe(int curlCode, long status, const char* errorBuffer) {
    if (curlCode != CURLE_OK)
        return errorBuffer && *errorBuffer ? errorBuffer
                                           : curl_easy_strerror(static_cast<CURLcode>(curlCode));
    return "HTTP " + std::to_string(status);
}

}  // namespace net::detail
