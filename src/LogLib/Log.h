// Log: the levelled log facility of the hot-update code, written to the engine's log.
//
// A formatted call (Info, I, W, E, F) becomes a LogMessage: its text formatted with the
// composite item syntax (only when arguments are given; without them braces stay as written),
// headed by the tag provider's text on Error and Exception records, the caller's stack
// captured when the level's switch is on, and every message line prefixed with the level
// letter and the local time:
//
//   [I] 03/07 14:05:09.042 : hello
//
// Warning and Error records carry the stack text after the message, one frame a line, from
// the code that made the log call outwards to the outermost frame inside main (or inside the
// thread's start routine); a function of the global namespace reads "::Name(params)", since
// game code lives in free functions too. The stack is unwound with the record and symbolised only
// when its text is made, so an Info record reads no debug information (and unwinds nothing: it
// never shows a stack). The result goes to the engine's info, warning or error channel. Formatted
// calls do nothing while there is no instance (before GetInstance, after Destroy); Warning and
// Error write their text unchanged at any time.
//
// Making the instance starts the stack capture's warm-up (core::StackTrace::WarmUp) from the
// caller's stack, so the first Warning or Error record need not read debug information itself.
//
// Threads: only the creation of the instance is locked. An instance formats every record in
// the same two builders, so its records must come from one thread at a time. The engine's
// log is called last, with the finished text, so a log listener may log through the facility
// again from inside that call.
//
//   aot::Log::GetInstance();
//   aot::Log::I("x={0} y={1}", {5, "a"});          // [I] 03/07 14:05:09.042 : x=5 y=a
//   aot::Log::E("lost {0,-8}|", "socket");          // the variadic form
//   aot::Log::Warning("plain text");                // no prefix, no instance needed
//
// A format text whose items do not fit the arguments throws core::FormatError out of the
// formatted call; nothing is written for that record.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LogLib/ILogTagInfo.h"
#include "LogLib/LogMessage.h"
#include "LogLib/eLogLevel.h"
#include "core/Format.h"
#include "core/StackTrace.h"

namespace engine {
class Object;
}

namespace aot {

class Log {
    struct Key {
        explicit Key() = default;
    };

  public:
    // Only GetInstance constructs (the key is private).
    explicit Log(Key);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // The tag provider; its text heads every Error and Exception record, with no separator.
    // Set to null, such a record throws core::NullReferenceError and writes nothing.
    std::shared_ptr<ILogTagInfo> TagInfo;
    // Per-level switches: a record whose level's switch is on captures the caller's stack.
    bool OpenInfoLevel = true;
    bool OpenWarningLevel = true;
    bool OpenErrorLevel = true;
    bool OpenExceptionLevel = true;

    // The instance, created on first use under the lock. Any thread.
    static Log& GetInstance();
    static Log& Instance() { return GetInstance(); }
    // Forgets the instance: formatted calls are dropped until one is requested again, and the
    // new one has the default tag provider and all switches on. The forgotten instance is
    // kept until the process ends, so references to it stay usable.
    static void Destroy();

    // The string form of `message`, as an Info record without arguments. `obj` is not used.
    static void Info(const core::FormatArg& message, const engine::Object* obj = nullptr);
    // Straight to the engine's warning or error channel: no record, no prefix, no instance.
    static void Warning(const core::FormatArg& message, const engine::Object* obj = nullptr);
    static void Error(const core::FormatArg& message, const engine::Object* obj = nullptr);

    // Print on the instance with Info, Warning, Error or Exception, if there is an instance.
    // A missing argument list and an empty one are the same. Each is inlined into its caller
    // with a call that cannot be the caller's last instruction (see KeepCallerFrame).
    [[gnu::always_inline]] static void I(std::string_view format,
                                         std::initializer_list<core::FormatArg> args = {}) {
        Dispatch(eLogLevel::Info, format, core::FormatArgs(args.begin(), args.size()));
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void W(std::string_view format,
                                         std::initializer_list<core::FormatArg> args = {}) {
        Dispatch(eLogLevel::Warning, format, core::FormatArgs(args.begin(), args.size()));
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void E(std::string_view format,
                                         std::initializer_list<core::FormatArg> args = {}) {
        Dispatch(eLogLevel::Error, format, core::FormatArgs(args.begin(), args.size()));
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void F(std::string_view format,
                                         std::initializer_list<core::FormatArg> args = {}) {
        Dispatch(eLogLevel::Exception, format, core::FormatArgs(args.begin(), args.size()));
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void I(std::string_view format, core::FormatArgs args) {
        Dispatch(eLogLevel::Info, format, args);
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void W(std::string_view format, core::FormatArgs args) {
        Dispatch(eLogLevel::Warning, format, args);
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void E(std::string_view format, core::FormatArgs args) {
        Dispatch(eLogLevel::Error, format, args);
        KeepCallerFrame();
    }
    [[gnu::always_inline]] static void F(std::string_view format, core::FormatArgs args) {
        Dispatch(eLogLevel::Exception, format, args);
        KeepCallerFrame();
    }
    template <class... A>
    requires(sizeof...(A) > 0)
        [[gnu::always_inline]] static void I(std::string_view format, const A&... args) {
        const core::FormatArg list[] = {core::FormatArg(args)...};
        I(format, core::FormatArgs(list));
    }
    template <class... A>
    requires(sizeof...(A) > 0)
        [[gnu::always_inline]] static void W(std::string_view format, const A&... args) {
        const core::FormatArg list[] = {core::FormatArg(args)...};
        W(format, core::FormatArgs(list));
    }
    template <class... A>
    requires(sizeof...(A) > 0)
        [[gnu::always_inline]] static void E(std::string_view format, const A&... args) {
        const core::FormatArg list[] = {core::FormatArg(args)...};
        E(format, core::FormatArgs(list));
    }
    template <class... A>
    requires(sizeof...(A) > 0)
        [[gnu::always_inline]] static void F(std::string_view format, const A&... args) {
        const core::FormatArg list[] = {core::FormatArg(args)...};
        F(format, core::FormatArgs(list));
    }

    // Replaces the tag provider; a null provider is ignored.
    void SetTagInfo(std::shared_ptr<ILogTagInfo> info);

    // Makes, packs and writes one record. Any level value may be given; one outside 1 to 4
    // is written to the warning channel as an unknown level.
    [[gnu::always_inline]] void Print(eLogLevel level, std::string_view format,
                                      core::FormatArgs args) {
        PrintRecord(level, format, args);
        KeepCallerFrame();
    }
    [[gnu::always_inline]] void Print(eLogLevel level, std::string_view format,
                                      std::initializer_list<core::FormatArg> args = {}) {
        PrintRecord(level, format, core::FormatArgs(args.begin(), args.size()));
        KeepCallerFrame();
    }

    // Implementation.
  private:
    static constexpr std::size_t DEFAULT_CHAR_BUFFER_LEN = 2048;

    friend class LogMessage;
    friend struct LogTestPeer;

    // An optimised build turns a call in tail position into a jump, and the frame of the
    // function that made the log call would be missing from the stack text: an empty asm
    // after the call keeps the call a call.
    [[gnu::always_inline]] static void KeepCallerFrame() { asm volatile(""); }
    static void Dispatch(eLogLevel level, std::string_view format, core::FormatArgs args);
    void PrintRecord(eLogLevel level, std::string_view format, core::FormatArgs args);
    // Captures the stack into `logMessage` when `put` is on; symbolised only when read.
    void HelpOutLog(LogMessage& logMessage, bool put);
    // The text of a record's stack, for LogMessage::stackStr.
    static std::string StackText(const core::StackAddresses* stack);
    // The stack text into `builder`; "NullStack" when there is no frame list.
    static void GetStackStr(std::string& builder, const core::StackTrace* stack);
    void PackMessage(LogMessage& msg, std::string& builder);
    static void TransInLine(std::string_view prefix, std::string_view content,
                            std::optional<std::string_view> stack, std::string& builder);
    static void PrintMessage(const LogMessage& msg);

    std::string _formatStringBuilder;
    std::string _logStringBuilder;
    // The time text and line prefix of the last record packed, with what they were made of.
    std::string _timeText;
    std::string _prefixText;
    char _prefixLetter = 0;
    core::LocalTime _prefixTime;

    // Read without the lock; set and cleared under it.
    static std::atomic<Log*> sLog;
    // Every instance made, the forgotten ones too: a reference from GetInstance, or a record
    // being written on another thread, stays valid after Destroy.
    static std::vector<std::unique_ptr<Log>> sMade;
    static std::mutex _lockHelper;
};

}  // namespace aot
