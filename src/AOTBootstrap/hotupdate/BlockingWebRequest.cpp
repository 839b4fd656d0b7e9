/*
 * Runs one web request at a time to its end on the calling thread and hands back either the
 * content or the error text. Each function creates its own request, passes it through Wait and
 * reads the result only afterwards.
 */
#include "AOTBootstrap/hotupdate/BlockingWebRequest.h"

#include "engine/WebRequest.h"

namespace aot {

namespace {

// Spins without sleeping, so the calling thread is held until isDone turns true; there is no time
// limit here.
void Wait(engine::WebRequest& request) {
    request.SendWebRequest();
    while (!request.isDone()) {
    }
}

}  // namespace

BlockingWebRequest::Result<std::vector<std::uint8_t>> BlockingWebRequest::Bytes(
    std::string_view location) {
    auto request = engine::WebRequest::Get(location);
    Wait(request);
    if (!request.error().empty())
        return {{}, request.error()};
    return {request.data(), {}};
}

BlockingWebRequest::Result<std::string> BlockingWebRequest::Text(std::string_view location) {
    auto request = engine::WebRequest::Get(location);
    Wait(request);
    if (!request.error().empty())
        return {{}, request.error()};
    return {std::string(request.text()), {}};
}

BlockingWebRequest::Result<engine::Ref<engine::ResourceBundle>> BlockingWebRequest::Bundle(
    std::string_view location) {
    auto request = engine::WebRequest::GetAssetBundle(location);
    Wait(request);
    if (!request.error().empty())
        return {{}, request.error()};
    return {request.bundle(), {}};
}

}  // namespace aot
