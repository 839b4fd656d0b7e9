/*
 * Collects log entries through a listener that appends under a mutex; the readers copy under the
 * same mutex, so a returned vector is a snapshot that later logging or Clear leaves unchanged.
 */
#include "engine/LogCapture.h"

namespace engine {

// The subscription is initialized last, so the mutex and the list exist before an entry can
// arrive.
LogCapture::LogCapture()
    : subscription_(EngineLog::AddListener([this](const LogEntry& entry) {
          std::lock_guard lock(mutex_);
          entries_.push_back(entry);
      })) {}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& entry : entries_)
        texts.push_back(entry.text);
    return texts;
}

std::vector<std::string> LogCapture::texts(LogChannel channel) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& entry : entries_)
        if (entry.channel == channel)
            texts.push_back(entry.text);
    return texts;
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace engine
