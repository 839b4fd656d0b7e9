#include "net/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <thread>

#include "net/CurlHandle.h"
#include "net/NetError.h"

namespace net::detail {
namespace {

struct Transfer {
    std::string body;
    std::size_t maxBytes = 0;
    bool tooLong = false;
    HttpValidators validators;
};

// Returning a count other than n makes curl abort the transfer, so an oversized body stops at the
// chunk that would cross the limit. With maxBytes 10 and 8 bytes held, a chunk of 2 is kept and a
// chunk of 3 is refused.
std::size_t OnBody(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->body.size() + n > t->maxBytes) {
        t->tooLong = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

std::string Trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return std::string(value);
}

// Only the received line is lowered, so `name` must be given in lower case. The colon has to
// follow the name directly, which keeps "etag" from matching a longer header name.
bool HeaderIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    }
    return true;
}

std::size_t OnHeader(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, n);
    // The offsets 5 and 14 are the lengths of "etag:" and "last-modified:". A header that arrives
    // again replaces the earlier value. Other headers are ignored but still reported as consumed,
    // since a different count would abort the transfer.
    if (HeaderIs(line, "etag"))
        t->validators.etag = Trimmed(line.substr(5));
    else if (HeaderIs(line, "last-modified"))
        t->validators.lastModified = Trimmed(line.substr(14));
    return n;
}

}  // namespace

HttpResponse HttpClient::Get(const std::string& url, const HttpValidators* conditional,
                             std::size_t maxBytes) const {
    std::string lastError;
    for (int attempt = 1; attempt <= retry_.attempts; ++attempt) {
        if (attempt > 1)
            std::this_thread::sleep_for(retry_.DelayBefore(attempt));
        CurlHandle handle(url, retry_, maxBytes, caFile_);
        CURL* h = handle.get();
        Transfer transfer;
        transfer.maxBytes = maxBytes;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                            &curl_slist_free_all);
        if (conditional && !conditional->empty()) {
            curl_slist* list = nullptr;
            if (!conditional->etag.empty())
                list = curl_slist_append(list, ("If-None-Match: " + conditional->etag).c_str());
            if (!conditional->lastModified.empty())
                list = curl_slist_append(
                    list, ("If-Modified-Since: " + conditional->lastModified).c_str());
            headers.reset(list);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        }
        CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (transfer.tooLong)
            throw DownloadError(url + ": body is longer than the limit of " +
                                std::to_string(maxBytes) + " bytes");
        if (code == CURLE_OK && (status == 200 || (status == 304 && headers))) {
            HttpResponse response;
            response.status = status;
            response.body = std::move(transfer.body);
            response.validators = std::move(transfer.validators);
            return response;
        }
        lastError = handle.Describe(code, status, errorBuffer);
        if (!RetryPolicy::IsTransient(code, status))
            throw DownloadError(url + ": " + lastError);
    }
    throw DownloadError(url + ": giving up after " + std::to_string(retry_.attempts) +
                        " attempts: " + lastError);
}

}  // namespace net::detail
