// net::detail::HttpClient: small whole-body GETs (a catalog, a signature), conditional when asked,
// retried on transient failures with the policy's backoff, each attempt within the deadline of
// its limit's size (the body's size is not known before it comes). Blocks the calling thread; any
// thread; no state shared between calls.
//
//   net::detail::HttpClient http(retry);
//   auto response = http.Get(url, &validators, net::Catalog::kMaxBytes);
//   if (response.status == 304) ...   // unchanged: no body was sent
#pragma once

#include <cstddef>
#include <string>

#include "net/RetryPolicy.h"

namespace net::detail {

// What a server said identifies a body (ETag, Last-Modified), sent back to ask "changed?".
struct HttpValidators {
    std::string etag;
    std::string lastModified;

    bool empty() const { return etag.empty() && lastModified.empty(); }
};

struct HttpResponse {
    long status = 0;  // 200, or 304 for a conditional request whose body did not change
    std::string body;
    HttpValidators validators;
};

class HttpClient {
  public:
    // `caFile`: see CurlHandle.
    explicit HttpClient(RetryPolicy retry, std::string caFile = "")
        : retry_(retry), caFile_(std::move(caFile)) {}

    // Throws DownloadError: an unreachable, stalled or too slow server once the retries are
    // spent, a status other than 200 (or 304 when conditional), a body longer than
    // `maxBytes`, a redirect from https to http.
    HttpResponse Get(const std::string& url, const HttpValidators* conditional,
                     std::size_t maxBytes) const;

    // Implementation.
  private:
    RetryPolicy retry_;
    std::string caFile_;
};

}  // namespace net::detail
