/*
 * Keeps one process-wide device description behind a mutex; set-up replaces it whole, and the
 * getters return copies made under the lock, so no caller holds a reference into it.
 */
#include "engine/Application.h"

#include <mutex>

#include "core/Clock.h"

namespace engine {

namespace {
std::mutex mutex;
// Built on first use; callers take the mutex before calling.
ApplicationInfo& Info() {
    static ApplicationInfo info;
    return info;
}
}  // namespace

void Application::Configure(ApplicationInfo info) {
    std::lock_guard lock(mutex);
    Info() = std::move(info);
}

void Application::Reset() {
    Configure({});
}

std::string Application::platform() {
    std::lock_guard lock(mutex);
    return Info().platform;
}

std::string Application::streamingAssetsPath() {
    std::lock_guard lock(mutex);
    return Info().streamingAssetsPath;
}

std::string Application::persistentDataPath() {
    std::lock_guard lock(mutex);
    return Info().persistentDataPath;
}

float Application::realtimeSinceStartup() {
    return core::Clock::Current().SecondsSinceStartup();
}

}  // namespace engine
