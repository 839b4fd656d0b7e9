// net::detail::CurlHandle: one libcurl easy handle (owned), with the options every request of the
// delivery shares: no signals, HTTP errors left to the caller, the policy's connect and
// stall limits, only http and https. Also makes sure libcurl's global set-up ran once.
// One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "net/RetryPolicy.h"

typedef void CURL;

namespace net::detail {

class CurlHandle {
  public:
    CurlHandle(const std::string& url, const RetryPolicy& retry);

    CURL* get() const { return handle_.get(); }
    // What a failed transfer says: libcurl's text, or "HTTP <status>".
    static std::string Describe(int curlCode, long status, const char* errorBuffer);

    // Implementation.
  private:
    struct Free {
        void operator()(CURL* handle) const;
    };
    std::unique_ptr<CURL, Free> handle_;
};

}  // namespace net::detail
