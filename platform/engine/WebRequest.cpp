/*
 * Reads a file's bytes or opens a resource bundle, either through an asynchronous operation or
 * within the call. Request and operation share one State, so a read can outlive the request that
 * began it. The read fills data or archive, and a later step turns the archive into a registered
 * bundle. Results are reached through isDone, and stay empty until the request has finished
 * without error.
 */
#include "engine/WebRequest.h"

#include <atomic>
#include <filesystem>

#include "core/Error.h"
#include "core/File.h"
#include "core/Trace.h"
#include "engine/Engine.h"
#include "engine/ResourceBundle.h"
#include "storage/BundleArchive.h"
#include "storage/BundleLocation.h"
#include "storage/PrefetchedBundles.h"
#include "storage/ZipArchive.h"

namespace engine {

using storage::BundleArchive;
using storage::BundleLocation;
using storage::ZipArchive;
namespace {

std::vector<std::uint8_t> ReadLocation(const std::string& url, const core::ReadLimit& limit) {
    BundleLocation location = BundleLocation::Parse(url);
    // A location inside a package names the zip file and an entry in it; other locations are plain
    // files.
    if (location.inPackage()) {
        auto package = ZipArchive::OpenFile(location.file);
        auto index = package->Find(location.entry);
        if (!index)
            throw core::IoError("cannot read '" + url + "': no file '" + location.entry + "' in '" +
                                location.file + "'");
        return package->Read(*index, limit);
    }
    return core::File::ReadAllBytes(location.file, limit);
}

}  // namespace

struct WebRequest::State {
    Kind kind;
    std::string url;
    core::ReadLimit limit;
    std::atomic<bool> abandoned{false};
    // Written by the worker before the operation finishes; read on the main thread after.
    std::vector<std::uint8_t> data;
    std::shared_ptr<BundleArchive> archive;
    Ref<ResourceBundle> bundle;

    // The limit applies only to plain data; opening a bundle does not use it.
    void Read() {
        if (kind == Kind::Bundle)
            archive = storage::PrefetchedBundles::TakeOrOpen(url);
        else
            data = ReadLocation(url, limit);
        // Looked at after the read, as the request may have been destroyed meanwhile and nobody
        // would collect the result.
        if (abandoned.load())
            Drop();
    }
    // Leaves bundle alone, so only results that were not yet registered are released.
    void Drop() {
        data = {};
        archive.reset();
    }
};

WebRequest::WebRequest(Kind kind, std::string url, core::ReadLimit limit)
    : kind_(kind), url_(std::move(url)), state_(std::make_shared<State>()) {
    state_->kind = kind_;
    // The worker uses this copy and not the request's own members, which may be moved or destroyed
    // during the read.
    state_->url = url_;
    state_->limit = limit;
}

WebRequest WebRequest::Get(std::string_view location, const core::ReadLimit& limit) {
    return WebRequest(Kind::Buffer, std::string(location), limit);
}

WebRequest WebRequest::GetAssetBundle(std::string_view location) {
    return WebRequest(Kind::Bundle, std::string(location), core::ReadLimits::kOther);
}

WebRequest::WebRequest(WebRequest&&) noexcept = default;
WebRequest& WebRequest::operator=(WebRequest&& other) noexcept {
    if (this != &other) {
        // Its destructor marks the old state as abandoned. Merely overwriting state_ would let an
        // unfinished read go on to register its bundle.
        WebRequest released(std::move(*this));  // lets go of what this one held
        kind_ = other.kind_;
        url_ = std::move(other.url_);
        state_ = std::move(other.state_);
        operation_ = std::move(other.operation_);
    }
    return *this;
}

WebRequest::~WebRequest() {
    // A moved-from request has no state and nothing to release.
    if (!state_)
        return;
    state_->abandoned.store(true);
    // Once the read is over nothing else touches the state; before that, the worker drops
    // what it read itself (and the publish step registers no bundle).
    if (!operation_ || operation_.finished())
        state_->Drop();
}

AsyncOperation WebRequest::SendWebRequest() {
    // Sending again returns the same operation and does not read twice.
    if (operation_)
        return operation_;
    // Both lambdas hold this shared pointer and not the request, which keeps the State alive until
    // they are gone.
    std::shared_ptr<State> state = state_;
    operation_ = AsyncOperationOf<bool>::Run(
        [state] {
            core::TraceSpan span("web request read", state->url);
            state->Read();
            return true;
        },
        [state](bool&, const std::string& error) {
            // The request may also be dropped between the end of the read and this step, so the
            // flag is tested again before a bundle is registered.
            if (!error.empty() || state->abandoned.load()) {
                state->Drop();
                return;
            }
            if (state->archive)
                state->bundle = ResourceBundle::Register(std::move(state->archive));
        });
    return operation_;
}

// If the request was already sent, waits for that read. Otherwise it reads on the calling thread
// and, like the asynchronous path, turns exceptions into error text, so callers check error() and
// catch nothing.
void WebRequest::SendAndWait() {
    if (operation_) {
        operation_.WaitUntilFinished();
        isDone();  // publishes it
        return;
    }
    // Worded as a worker's failure would be.
    std::string error;
    try {
        core::TraceSpan span("web request read", state_->url);
        state_->Read();
    } catch (const core::Error& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown exception";
    }
    if (!error.empty())
        state_->Drop();
    else if (state_->archive)
        state_->bundle = ResourceBundle::Register(std::move(state_->archive));
    operation_ = AsyncOperationOf<bool>::Finished(error.empty(), std::move(error));
    isDone();
}

bool WebRequest::isDone() const {
    if (!operation_)
        return false;
    // A poll that did not let a frame pass since its last look is a blocking read: wait.
    std::int64_t frame = Engine::frameCount();
    // In frame 7 the first poll records 7 and returns; a second poll in frame 7 finds the same
    // number and blocks until the read is over. Without this, a loop on isDone() would spin while
    // the frame count stands still.
    if (polledInFrame_ == frame && !operation_.finished())
        operation_.WaitUntilFinished();
    polledInFrame_ = frame;
    return operation_.isDone();
}

// Asks isDone(), so reading the error counts as a poll and can block; data() and bundle() do the
// same.
const std::string& WebRequest::error() const {
    static const std::string none;
    return isDone() ? operation_.error() : none;
}

// A view into the buffer that data() returns, not a copy; it must not be used once the request is
// destroyed.
std::string_view WebRequest::text() const {
    const auto& bytes = data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Before the end, or after a failure, this is a shared empty buffer, so the reference is valid in
// each case.
const std::vector<std::uint8_t>& WebRequest::data() const {
    static const std::vector<std::uint8_t> none;
    return isDone() && operation_.error().empty() ? state_->data : none;
}

Ref<ResourceBundle> WebRequest::bundle() const {
    return isDone() && operation_.error().empty() ? state_->bundle : Ref<ResourceBundle>();
}

}  // namespace engine
