/*
 * Keeps the quality settings and a log of their writes in one process-wide Values object, made on
 * first use. Each setter stores its value and then appends a record, so the log keeps call order,
 * and writing 16 twice leaves two records.
 */
#include "engine/QualitySettings.h"

namespace engine {

namespace {
struct Values {
    int asyncUploadBufferSize = 4;
    int asyncUploadTimeSlice = 2;
    bool streamingMipmapsActive = false;
    float streamingMipmapsMemoryBudget = 512.0f;
    std::vector<QualitySettings::Write> writes;
};
Values& V() {
    static Values values;
    return values;
}
}  // namespace

int QualitySettings::asyncUploadBufferSize() {
    return V().asyncUploadBufferSize;
}
void QualitySettings::setAsyncUploadBufferSize(int megabytes) {
    V().asyncUploadBufferSize = megabytes;
    V().writes.push_back({"asyncUploadBufferSize", megabytes});
}

int QualitySettings::asyncUploadTimeSlice() {
    return V().asyncUploadTimeSlice;
}
void QualitySettings::setAsyncUploadTimeSlice(int milliseconds) {
    V().asyncUploadTimeSlice = milliseconds;
    V().writes.push_back({"asyncUploadTimeSlice", milliseconds});
}

bool QualitySettings::streamingMipmapsActive() {
    return V().streamingMipmapsActive;
}
void QualitySettings::setStreamingMipmapsActive(bool active) {
    V().streamingMipmapsActive = active;
    // The argument's type picks the variant's alternative, so this record holds a bool and
    // compares unequal to one holding the int 1.
    V().writes.push_back({"streamingMipmapsActive", active});
}

float QualitySettings::streamingMipmapsMemoryBudget() {
    return V().streamingMipmapsMemoryBudget;
}
void QualitySettings::setStreamingMipmapsMemoryBudget(float megabytes) {
    V().streamingMipmapsMemoryBudget = megabytes;
    V().writes.push_back({"streamingMipmapsMemoryBudget", megabytes});
}

// Returns a copy, which a later write or Reset leaves unchanged.
std::vector<QualitySettings::Write> QualitySettings::writes() {
    return V().writes;
}

// A fresh Values brings back the member initialisers and an empty log together.
void QualitySettings::Reset() {
    V() = Values{};
}

}  // namespace engine
