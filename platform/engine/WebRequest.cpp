#include "engine/WebRequest.h"

#include <atomic>
#include <filesystem>

#include "core/File.h"
#include "core/Trace.h"
#include "engine/BundleArchive.h"
#include "engine/BundleLocation.h"
#include "engine/ResourceBundle.h"
#include "engine/ZipArchive.h"

namespace engine {
namespace {

constexpr std::uint64_t kMaxBytes = 1ull << 30;

std::vector<std::uint8_t> ReadLocation(const std::string& url) {
    BundleLocation location = BundleLocation::Parse(url);
    if (location.inPackage()) {
        auto package = ZipArchive::OpenFile(location.file);
        auto index = package->Find(location.entry);
        if (!index)
            throw core::IoError("cannot read '" + url + "': no file '" + location.entry + "' in '" +
                                location.file + "'");
        return package->Read(*index, kMaxBytes);
    }
    std::error_code error;
    auto size = std::filesystem::file_size(location.file, error);
    if (error)
        throw core::IoError("cannot read '" + location.file + "': " + error.message());
    if (size > kMaxBytes)
        throw core::IoError("cannot read '" + location.file + "': larger than the limit of 1 GiB");
    return core::File::ReadAllBytes(location.file);
}

}  // namespace

struct WebRequest::State {
    Kind kind;
    std::string url;
    std::atomic<bool> abandoned{false};
    // Written by the worker before the operation finishes; read on the main thread after.
    std::vector<std::uint8_t> data;
    std::shared_ptr<BundleArchive> archive;
    Ref<ResourceBundle> bundle;

    void Read() {
        if (kind == Kind::Bundle)
            archive = BundleArchive::Open(url);
        else
            data = ReadLocation(url);
        if (abandoned.load())
            Drop();
    }
    void Drop() {
        data = {};
        archive.reset();
    }
};

WebRequest::WebRequest(Kind kind, std::string url)
    : kind_(kind), url_(std::move(url)), state_(std::make_shared<State>()) {
    state_->kind = kind_;
    state_->url = url_;
}

WebRequest WebRequest::Get(std::string_view location) {
    return WebRequest(Kind::Buffer, std::string(location));
}

WebRequest WebRequest::GetAssetBundle(std::string_view location) {
    return WebRequest(Kind::Bundle, std::string(location));
}

WebRequest::WebRequest(WebRequest&&) noexcept = default;
WebRequest& WebRequest::operator=(WebRequest&& other) noexcept {
    if (this != &other) {
        WebRequest released(std::move(*this));  // lets go of what this one held
        kind_ = other.kind_;
        url_ = std::move(other.url_);
        state_ = std::move(other.state_);
        operation_ = std::move(other.operation_);
    }
    return *this;
}

WebRequest::~WebRequest() {
    if (!state_)
        return;
    state_->abandoned.store(true);
    // Once the read is over nothing else touches the state; before that, the worker drops
    // what it read itself (and the publish step registers no bundle).
    if (!operation_ || operation_.finished())
        state_->Drop();
}

AsyncOperation WebRequest::SendWebRequest() {
    if (operation_)
        return operation_;
    std::shared_ptr<State> state = state_;
    operation_ = AsyncOperationOf<bool>::Run(
        [state] {
            core::TraceSpan span("web request read", state->url);
            state->Read();
            return true;
        },
        [state](bool&, const std::string& error) {
            if (!error.empty() || state->abandoned.load()) {
                state->Drop();
                return;
            }
            if (state->archive)
                state->bundle = ResourceBundle::Register(std::move(state->archive));
        });
    return operation_;
}

bool WebRequest::isDone() const {
    return operation_ && operation_.isDone();
}

const std::string& WebRequest::error() const {
    static const std::string none;
    return isDone() ? operation_.error() : none;
}

std::string_view WebRequest::text() const {
    const auto& bytes = data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::vector<std::uint8_t>& WebRequest::data() const {
    static const std::vector<std::uint8_t> none;
    return isDone() && operation_.error().empty() ? state_->data : none;
}

Ref<ResourceBundle> WebRequest::bundle() const {
    return isDone() && operation_.error().empty() ? state_->bundle : Ref<ResourceBundle>();
}

}  // namespace engine
