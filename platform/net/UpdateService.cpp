/*
 * Holds process-wide update state that outlives any single Updater: settings, restart requests,
 * the boot count and how far the check has come.
 */
#include "net/UpdateService.h"

#include <atomic>

namespace net {
namespace {

struct ServiceState {
    std::optional<UpdateSettings> settings;
    bool appRestart = false;
    int boots = 1;
    bool settled = false;
};

// Built on first use, so it is ready even when called from another static's constructor.
ServiceState& State() {
    static ServiceState state;
    return state;
}

}  // namespace

void UpdateService::Configure(std::optional<UpdateSettings> settings) {
    State().settings = std::move(settings);
}

const UpdateSettings* UpdateService::Settings() {
    // The pointer leads into the stored settings and is good until the next Configure.
    return State().settings ? &*State().settings : nullptr;
}

void UpdateService::RequestAppRestart() {
    State().appRestart = true;
}

bool UpdateService::AppRestartRequested() {
    return State().appRestart;
}

void UpdateService::BeginInPlaceRestart() {
    ++State().boots;
}

int UpdateService::Boots() {
    return State().boots;
}

}  // namespace net

namespace net {

void UpdateService::CheckSettled() {
    State().settled = true;
}

bool UpdateService::Settled() {
    return State().settled;
}

}  // namespace net

namespace net {
namespace {

std::atomic<bool> checkBegun{false};

}  // namespace

void UpdateService::NoteCheckBegun() {
    // Relaxed order suffices for a lone flag; it makes no other data visible to the reader.
    checkBegun.store(true, std::memory_order_relaxed);
}

bool UpdateService::CheckBegun() {
    return checkBegun.load(std::memory_order_relaxed);
}

}  // namespace net
