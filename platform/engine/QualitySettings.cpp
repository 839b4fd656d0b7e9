#include "engine/QualitySettings.h"

#include <utility>

namespace engine {

namespace {
struct Values {
    int asyncUploadBufferSize = 4;
    int asyncUploadTimeSlice = 2;
    bool streamingMipmapsActive = false;
    float streamingMipmapsMemoryBudget = 512.0f;
};
// QualitySettings::WriteObserver, which is private to the class.
using Observer = std::function<void(std::string_view, std::variant<int, bool, float>)>;
struct State {
    Values values;
    Observer observer;
};
State& S() {
    static State state;
    return state;
}
template <class T>
void Write(T Values::*setting, std::string_view name, T value) {
    State& s = S();
    s.values.*setting = value;
    if (s.observer)
        s.observer(name, std::variant<int, bool, float>(std::in_place_type<T>, value));
}
}  // namespace

int QualitySettings::asyncUploadBufferSize() {
    return S().values.asyncUploadBufferSize;
}
void QualitySettings::setAsyncUploadBufferSize(int megabytes) {
    Write(&Values::asyncUploadBufferSize, "asyncUploadBufferSize", megabytes);
}

int QualitySettings::asyncUploadTimeSlice() {
    return S().values.asyncUploadTimeSlice;
}
void QualitySettings::setAsyncUploadTimeSlice(int milliseconds) {
    Write(&Values::asyncUploadTimeSlice, "asyncUploadTimeSlice", milliseconds);
}

bool QualitySettings::streamingMipmapsActive() {
    return S().values.streamingMipmapsActive;
}
void QualitySettings::setStreamingMipmapsActive(bool active) {
    Write(&Values::streamingMipmapsActive, "streamingMipmapsActive", active);
}

float QualitySettings::streamingMipmapsMemoryBudget() {
    return S().values.streamingMipmapsMemoryBudget;
}
void QualitySettings::setStreamingMipmapsMemoryBudget(float megabytes) {
    Write(&Values::streamingMipmapsMemoryBudget, "streamingMipmapsMemoryBudget", megabytes);
}

void QualitySettings::SetWriteObserver(WriteObserver observer) {
    S().observer = std::move(observer);
}

void QualitySettings::Reset() {
    S().values = Values{};
}

}  // namespace engine
