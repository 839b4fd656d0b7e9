// engine::QualitySettings: the engine's quality settings that the start-up sets.
//
// Holds the current value of each setting, nothing else. Main thread only.
//
//   engine::QualitySettings::setAsyncUploadBufferSize(16);
//   int megabytes = engine::QualitySettings::asyncUploadBufferSize();
#pragma once

#include <functional>
#include <string_view>
#include <variant>

namespace engine {

class QualitySettings {
  public:
    // Size of the ring buffer for asynchronous texture and mesh upload, in MB. Default 4.
    static int asyncUploadBufferSize();
    static void setAsyncUploadBufferSize(int megabytes);
    // Time per frame spent on asynchronous upload, in ms. Default 2.
    static int asyncUploadTimeSlice();
    static void setAsyncUploadTimeSlice(int milliseconds);
    // Texture mipmap streaming on or off. Default off.
    static bool streamingMipmapsActive();
    static void setStreamingMipmapsActive(bool active);
    // Memory budget of mipmap streaming, in MB. Default 512.
    static float streamingMipmapsMemoryBudget();
    static void setStreamingMipmapsMemoryBudget(float megabytes);

    // Implementation.
  private:
    friend struct QualitySettingsTestPeer;

    QualitySettings() = delete;

    using Value = std::variant<int, bool, float>;
    // Told of each write after it took effect: the getter's name and the value written.
    using WriteObserver = std::function<void(std::string_view setting, Value value)>;
    // The one observer, replacing any before it; empty (as in shipping use): none.
    static void SetWriteObserver(WriteObserver observer);
    // Every setting back to its default; the observer stays.
    static void Reset();
};

}  // namespace engine
