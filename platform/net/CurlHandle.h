// net::detail::CurlHandle: one libcurl easy handle (owned), with the options every request of the
// delivery shares: no signals, HTTP errors left to the caller, the policy's connect and
// stall limits and the request's overall deadline, only http and https, and no redirect from
// https to http. Also makes sure libcurl's global set-up ran once. One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/RetryPolicy.h"

typedef void CURL;

namespace net::detail {

class CurlHandle {
  public:
    // `expectedBytes` sets the deadline (RetryPolicy::DeadlineFor). `caFile` names the PEM
    // certificates https servers are checked against; "" keeps libcurl's own.
    CurlHandle(const std::string& url, const RetryPolicy& retry, std::uint64_t expectedBytes,
               const std::string& caFile = "");

    CURL* get() const { return handle_.get(); }
    // What a finished transfer says: a missed deadline, a refused redirect, libcurl's text, or
    // "HTTP <status>".
    std::string Describe(int curlCode, long status, const char* errorBuffer) const;

    // Implementation.
  private:
    struct Free {
        void operator()(CURL* handle) const;
    };
    std::unique_ptr<CURL, Free> handle_;
    RetryPolicy retry_;
    std::uint64_t expectedBytes_;
    std::chrono::milliseconds deadline_;
    bool https_;
};

}  // namespace net::detail
