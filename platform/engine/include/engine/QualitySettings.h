// engine::QualitySettings: the engine's quality settings that the start-up sets.
//
// Every write is recorded, in order, so tests can check which settings were set and when.
// Main thread only.
//
//   engine::QualitySettings::setAsyncUploadBufferSize(16);
//   EXPECT_EQ(engine::QualitySettings::writes().front().setting, "asyncUploadBufferSize");
#pragma once

#include <string>
#include <variant>
#include <vector>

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

    struct Write {
        std::string setting;  // the getter's name, "asyncUploadBufferSize"
        std::variant<int, bool, float> value;
        bool operator==(const Write&) const = default;
    };
    // Every write since start or the last Reset, in order.
    static std::vector<Write> writes();
    // Back to the defaults, with an empty record.
    static void Reset();

    // Implementation.
  private:
    QualitySettings() = delete;
};

}  // namespace engine
