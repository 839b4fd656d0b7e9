#include "profile/ProfileTimeUtil.h"

namespace aot {

std::unique_ptr<ProfileTimeUtil> ProfileTimeUtil::_instance;

ProfileTimeUtil& ProfileTimeUtil::instance() {
    if (!_instance)
        _instance = std::make_unique<ProfileTimeUtil>(Key{});
    return *_instance;
}

void ProfileTimeUtil::startTime() {
    if (!sw) {
        sw.emplace(core::Clock::Current());
    } else {
        // Reset to zero and stopped, on the clock current now: a test may have replaced it
        // since the stopwatch was made.
        *sw = core::Stopwatch(core::Clock::Current());
    }
    sw->Start();
}

std::int64_t ProfileTimeUtil::stopTime() {
    if (!sw)
        return 0;
    sw->Stop();
    return sw->ElapsedMilliseconds();
}

}  // namespace aot
