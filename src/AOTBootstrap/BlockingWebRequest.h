// aot::BlockingWebRequest: a local web request waited for on the calling thread.
//
// The loader and the registry's mapping load read the package's streaming assets inside one
// synchronous call, without yielding to the engine: the read runs on the calling thread
// (a worker's would only be waited for, with a hand-off to it and back). Main thread.
//
//   auto list = aot::BlockingWebRequest::Text("jar:file:///a.apk!/assets/list.txt",
//                                             core::ReadLimits::kFileList);
//   if (list.error.empty()) use(list.content);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"
#include "engine/ResourceBundle.h"

namespace aot {

class BlockingWebRequest {
  public:
    template <class T>
    struct Result {
        T content{};
        std::string error;  // empty on success
    };

    // `limit`: what the kind of file may hold (core::ReadLimits).
    static Result<std::vector<std::uint8_t>> Bytes(std::string_view location,
                                                   const core::ReadLimit& limit);
    static Result<std::string> Text(std::string_view location, const core::ReadLimit& limit);
    static Result<engine::Ref<engine::ResourceBundle>> Bundle(std::string_view location);
};

}  // namespace aot
