// engine::TextAsset: raw data from a bundle or the built-in content, as bytes and as text.
//
// Every asset whose file is not a prefab, scene, shader or texture is a TextAsset ("x.txt",
// "Assembly-CSharp.dll.bytes"). Immutable once made. Main thread only, like every object; its
// bytes may be shared with whoever keeps them longer (a module keeps its symbol bytes).
//
//   auto dll = bundle->LoadAsset<engine::TextAsset>("Assembly-CSharp.dll.bytes");
//   if (dll) runtime.LoadModule(dll->bytes());
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/Asset.h"

namespace engine {

class TextAsset : public Asset {
  public:
    TextAsset(std::string path, std::vector<std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return *bytes_; }
    // The same bytes, for a holder that may outlive the asset; never null.
    std::shared_ptr<const std::vector<std::uint8_t>> sharedBytes() const { return bytes_; }
    // The bytes as text, unchanged (no decoding; valid while the asset is allocated).
    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes_->data()), bytes_->size()};
    }

    // Implementation.
  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace engine
