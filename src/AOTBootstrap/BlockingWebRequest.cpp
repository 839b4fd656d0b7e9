/*
 * Each public call builds its own engine request and hands it to Fetch, which blocks until the
 * request has ended and returns either the content or the error text, the other half of the Result
 * keeping its default.
 */
#include "AOTBootstrap/BlockingWebRequest.h"

#include "engine/WebRequest.h"

namespace aot {

namespace {

// Reads `request` on the main thread, and its content with `read` on success; the error
// text otherwise.
template <class T, class Read>
BlockingWebRequest::Result<T> Fetch(engine::WebRequest request, Read read) {
    request.SendAndWait();
    // The error is tested before `read` runs, so the content accessors are used only on a request
    // that ended without one. A caller must look at `error` first: an empty content alone can also
    // be an empty file.
    if (!request.error().empty())
        return {{}, request.error()};
    return {read(request), {}};
}

}  // namespace

BlockingWebRequest::Result<std::vector<std::uint8_t>> BlockingWebRequest::Bytes(
    std::string_view location, const core::ReadLimit& limit) {
    return Fetch<std::vector<std::uint8_t>>(engine::WebRequest::Get(location, limit),
                                            [](const auto& request) { return request.data(); });
}

BlockingWebRequest::Result<std::string> BlockingWebRequest::Text(std::string_view location,
                                                                 const core::ReadLimit& limit) {
    return Fetch<std::string>(engine::WebRequest::Get(location, limit),
                              [](const auto& request) { return std::string(request.text()); });
}

BlockingWebRequest::Result<engine::Ref<engine::ResourceBundle>> BlockingWebRequest::Bundle(
    std::string_view location) {
    return Fetch<engine::Ref<engine::ResourceBundle>>(
        engine::WebRequest::GetAssetBundle(location),
        [](const auto& request) { return request.bundle(); });
}

}  // namespace aot
