// engine::WebRequest: a local request for text, bytes or a bundle.
//
// The location is a plain path, "file://<path>" or "jar:file://<apk>!/<entry>" (an entry of
// a package, such as its streaming assets). Any other scheme gives an error and never reaches
// the network. The read runs on the engine's workers once SendWebRequest() is called (on the
// calling thread with SendAndWait());
// isDone() turns true without any frame passing, so a tight poll works; a second isDone() in
// the same frame waits for the read instead of spinning a core. The request owns what
// it delivers and frees it when destroyed; a request destroyed while its read runs (a task
// abandoned while it waits) lets the read finish on its own and keeps nothing of it. A
// delivered bundle is a loaded bundle like any other (it outlives the request).
// Main thread only.
//
//   auto request = engine::WebRequest::Get(location);
//   auto op = request.SendWebRequest();
//   while (!request.isDone()) {}
//   if (request.error().empty()) use(request.text());
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"
#include "engine/AsyncOperation.h"
#include "engine/Object.h"

namespace engine {

class ResourceBundle;

class WebRequest {
  public:
    enum class Kind { Buffer, Bundle };

    // Text and bytes (the same download, seen two ways). A file past `limit` is not read: a
    // warning names the limit and error() says so.
    static WebRequest Get(std::string_view location,
                          const core::ReadLimit& limit = core::ReadLimits::kOther);
    // A bundle, opened in place where it lies (see ResourceBundle).
    static WebRequest GetAssetBundle(std::string_view location);

    WebRequest(WebRequest&&) noexcept;
    WebRequest& operator=(WebRequest&&) noexcept;
    ~WebRequest();

    const std::string& url() const { return url_; }
    Kind kind() const { return kind_; }

    // Starts the read; a second call gives the same operation.
    AsyncOperation SendWebRequest();
    // The read on the calling thread, done when this returns (isDone() true, delivered as
    // SendWebRequest would have): a caller that would only wait for a worker pays no hand-off
    // to it and back. After SendWebRequest, waits for that read instead.
    void SendAndWait();
    // False before SendWebRequest().
    bool isDone() const;
    // Empty on success and while running; otherwise says what failed, naming the file.
    const std::string& error() const;
    // The content (empty unless done without error).
    std::string_view text() const;
    const std::vector<std::uint8_t>& data() const;
    // The delivered bundle; none unless done without error, or when a bundle of its name was
    // already loaded (a warning says so).
    Ref<ResourceBundle> bundle() const;

    // Implementation.
  private:
    struct State;
    WebRequest(Kind kind, std::string url, core::ReadLimit limit);

    Kind kind_;
    std::string url_;
    std::shared_ptr<State> state_;
    AsyncOperation operation_;
    mutable std::int64_t polledInFrame_ = -1;  // the frame of the last isDone()
};

}  // namespace engine
