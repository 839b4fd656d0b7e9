// engine::EngineLog: the engine's log, with info, warning and error channels.
//
// Every line goes to every listener, whole: lines from different threads are delivered one
// after another, never interleaved. Listeners run on the thread that logged, under the log's
// lock (so a listener must not wait for another thread that logs); a listener may log itself
// and may remove listeners. Nothing is written anywhere by default: programs add their own
// listener (the player prints), tests use LogCapture. Every function is thread-safe.
//
//   engine::EngineLog::Warning("script missing: Game.UI.Panel", gameObject);
//   auto token = engine::EngineLog::AddListener([](const engine::LogEntry& e) { print(e.text); });
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

class Object;

enum class LogChannel { Info, Warning, Error };

// "Info", "Warning", "Error".
std::string_view ToString(LogChannel channel);

struct LogEntry {
    LogChannel channel = LogChannel::Info;
    std::string text;
    // The context object's name and instance id (the object itself may die after the call);
    // an empty name and 0 without a context.
    std::string contextName;
    std::int64_t contextId = 0;
    // When the line was logged (before any listener ran).
    std::chrono::system_clock::time_point time{};
};

class EngineLog {
  public:
    static void Info(std::string_view text);
    static void Warning(std::string_view text, const Object* context = nullptr);
    static void Error(std::string_view text, const Object* context = nullptr);
    static void Write(LogChannel channel, std::string_view text, const Object* context = nullptr);

    using Listener = std::function<void(const LogEntry&)>;

    // Removes its listener when destroyed; once the destructor returned, the listener is not
    // running and will not be called again. Move-only.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void Reset();

        // Implementation.
      private:
        friend class EngineLog;
        explicit Subscription(std::uint64_t id) : id_(id) {}
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] static Subscription AddListener(Listener listener);

    // Implementation.
  private:
    EngineLog() = delete;
    static void RemoveListener(std::uint64_t id);
};

}  // namespace engine
