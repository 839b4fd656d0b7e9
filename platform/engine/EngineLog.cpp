/*
 * Delivers each log line to the registered listeners under one recursive lock. Write builds the
 * entry, copies the listener list and calls each listener in turn; AddListener returns a
 * Subscription whose id later leads RemoveListener to the right registration. Registrations are
 * shared pointers, so one that is removed during a delivery stays alive in the copied list.
 */
#include "engine/EngineLog.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ReadLimits.h"
#include "engine/Object.h"

namespace engine {

namespace {
struct Registered {
    std::uint64_t id;
    EngineLog::Listener listener;
    // Tells a delivery that is still walking an older copy of the list to skip this listener.
    bool removed = false;
};

// Recursive: a listener may log or remove listeners on its own thread. Both are never
// destroyed: worker threads and static destructors may still log while the process exits.
std::recursive_mutex& Mutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}
std::vector<std::shared_ptr<Registered>>& Listeners() {
    static auto* listeners = new std::vector<std::shared_ptr<Registered>>;
    return *listeners;
}
// Starts at 1 because id 0 marks an empty Subscription.
std::uint64_t nextId = 1;

// A read past its limit warns in the engine's log, whichever layer read it.
const bool overLimitWarningInstalled = [] {
    core::SetOverLimitWarning([](std::string_view text) { EngineLog::Warning(text); });
    return true;
}();
}  // namespace

std::string_view ToString(LogChannel channel) {
    switch (channel) {
        case LogChannel::Info:
            return "Info";
        case LogChannel::Warning:
            return "Warning";
        case LogChannel::Error:
            return "Error";
    }
    return "Unknown";
}

void EngineLog::Info(std::string_view text) {
    Write(LogChannel::Info, text);
}
void EngineLog::Warning(std::string_view text, const Object* context) {
    Write(LogChannel::Warning, text, context);
}
void EngineLog::Error(std::string_view text, const Object* context) {
    Write(LogChannel::Error, text, context);
}

void EngineLog::Write(LogChannel channel, std::string_view text, const Object* context) {
    // Built before the lock is taken, so the time is that of the call and not of the delivery.
    // Entries from two threads can therefore arrive with their times out of order.
    LogEntry entry{channel, std::string(text), context ? context->name() : std::string(),
                   context ? context->instanceId() : 0, std::chrono::system_clock::now()};
    std::lock_guard lock(Mutex());
    // The copy keeps the loop valid when a listener adds or removes others. If A removes B during
    // a line, B is still in the copy but its flag skips it; a listener added meanwhile gets the
    // next line first.
    std::vector<std::shared_ptr<Registered>> listeners = Listeners();
    for (auto& registered : listeners) {
        if (registered->removed)
            continue;
        try {
            registered->listener(entry);
        } catch (...) {
            // A failing listener cannot report through the log it is part of.
        }
    }
}

EngineLog::Subscription EngineLog::AddListener(Listener listener) {
    // Calling an empty std::function would throw on every line, so it is not registered and the
    // caller gets an inactive Subscription.
    if (!listener)
        return {};
    std::lock_guard lock(Mutex());
    std::uint64_t id = nextId++;
    Listeners().push_back(std::make_shared<Registered>(Registered{id, std::move(listener)}));
    return Subscription(id);
}

// Taking the lock makes a removal from another thread wait until the current delivery is over. On
// the delivering thread the recursive lock lets it through, so a listener can remove itself.
void EngineLog::RemoveListener(std::uint64_t id) {
    std::lock_guard lock(Mutex());
    std::erase_if(Listeners(), [&](const auto& registered) {
        if (registered->id != id)
            return false;
        registered->removed = true;
        return true;
    });
}

EngineLog::Subscription::Subscription(Subscription&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

EngineLog::Subscription& EngineLog::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The listener held so far is removed before the new id is taken over; without this it
        // would stay registered with nothing left to remove it.
        Reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

EngineLog::Subscription::~Subscription() {
    Reset();
}

void EngineLog::Subscription::Reset() {
    // The id is zeroed as it is passed on, so a second Reset does nothing.
    if (id_ != 0)
        RemoveListener(std::exchange(id_, 0));
}

}  // namespace engine
