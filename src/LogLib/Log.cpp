#include "LogLib/Log.h"

#include <charconv>

#include "LogLib/LogTagInfo.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "engine/EngineLog.h"

namespace aot {
namespace {

constexpr std::string_view kOwnType = "aot::Log";
// The frames a record's stack text leaves out: HelpOutLog's and PrintRecord's.
constexpr std::size_t kCaptureSkip = 2;

std::string StringForm(const core::FormatArg& message) {
    std::string text;
    message.AppendTo(text, {});
    return text;
}

}  // namespace

std::atomic<Log*> Log::sLog{nullptr};
std::vector<std::unique_ptr<Log>> Log::sMade;
std::mutex Log::_lockHelper;

Log::Log(Key) : TagInfo(std::make_shared<LogTagInfo>()) {
    _formatStringBuilder.reserve(DEFAULT_CHAR_BUFFER_LEN);
    _logStringBuilder.reserve(DEFAULT_CHAR_BUFFER_LEN);
}

Log& Log::GetInstance() {
    if (Log* log = sLog.load(std::memory_order_acquire))
        return *log;
    std::lock_guard lock(_lockHelper);
    Log* log = sLog.load(std::memory_order_relaxed);
    if (!log) {
        sMade.reserve(sMade.size() + 1);  // so a failed push cannot lose the new instance
        auto made = std::make_unique<Log>(Key{});
        log = made.get();
        sMade.push_back(std::move(made));
        sLog.store(log, std::memory_order_release);
        // Records with stacks follow: what their first symbolisation reads is read ahead,
        // off the calling thread.
        core::StackTrace::WarmUp();
    }
    return *log;
}

void Log::Destroy() {
    std::lock_guard lock(_lockHelper);
    sLog.store(nullptr, std::memory_order_release);
}

void Log::Info(const core::FormatArg& message, const engine::Object*) {
    I(StringForm(message), core::FormatArgs{});
}

void Log::Warning(const core::FormatArg& message, const engine::Object* obj) {
    engine::EngineLog::Warning(StringForm(message), obj);
}

void Log::Error(const core::FormatArg& message, const engine::Object* obj) {
    engine::EngineLog::Error(StringForm(message), obj);
}

void Log::Dispatch(eLogLevel level, std::string_view format, core::FormatArgs args) {
    if (Log* log = sLog.load(std::memory_order_acquire))
        log->Print(level, format, args);
}

void Log::SetTagInfo(std::shared_ptr<ILogTagInfo> info) {
    if (info)
        TagInfo = std::move(info);
}

// Kept out of line: the stack text skips exactly this frame and HelpOutLog's.
[[gnu::noinline]] void Log::PrintRecord(eLogLevel level, std::string_view format,
                                        core::FormatArgs args) {
    LogMessage logMessage;
    logMessage.time = core::Clock::Current().LocalNow();
    logMessage.level = level;

    _formatStringBuilder.clear();
    if (static_cast<int>(level) > 2) {
        if (!TagInfo)
            throw core::NullReferenceError("Log.TagInfo is null");
        _formatStringBuilder += TagInfo->GetTag();
    }
    if (!args.empty()) {
        core::AppendFormat(_formatStringBuilder, format, args);
    } else {
        _formatStringBuilder += format;
    }
    logMessage.content = _formatStringBuilder;
    logMessage.contentArgs = args;

    bool put = false;
    switch (level) {
        case eLogLevel::Info:
            put = OpenInfoLevel;
            break;
        case eLogLevel::Warning:
            put = OpenWarningLevel;
            break;
        case eLogLevel::Error:
            put = OpenErrorLevel;
            break;
        case eLogLevel::Exception:
            put = OpenExceptionLevel;
            break;
    }
    HelpOutLog(logMessage, put);
    PackMessage(logMessage, _logStringBuilder);
    // Last, and with the record's own copy of the text: a listener may log through this
    // instance again, or destroy it.
    PrintMessage(logMessage);
}

[[gnu::noinline]] void Log::HelpOutLog(LogMessage& logMessage, bool put) {
    // An Info record never shows its stack, and nothing else reads a record: unwinding for it
    // would be work that nobody sees (and, on a stack met for the first time, not little).
    if (!put || logMessage.level == eLogLevel::Info)
        return;
    logMessage.stackCaptured = true;
    core::StackAddresses addresses = core::StackTrace::CaptureAddresses();
    // A capture that found no frames has no frame list to show.
    if (!addresses.empty())
        logMessage.stack = std::move(addresses);
}

std::string Log::StackText(const core::StackAddresses* stack) {
    std::string text;
    if (!stack) {
        GetStackStr(text, nullptr);
        return text;
    }
    text.reserve(DEFAULT_CHAR_BUFFER_LEN);
    const core::StackTrace trace = stack->Resolve(kCaptureSkip);
    GetStackStr(text, &trace);
    return text;
}

void Log::GetStackStr(std::string& builder, const core::StackTrace* stack) {
    builder.clear();
    if (!stack) {
        builder += "NullStack";
        return;
    }
    // The frames in place: a copy of them would cost more than the text.
    const auto frames = stack->view();
    const std::size_t count = frames.size();
    for (std::size_t i = 0; i < count; ++i) {
        const core::StackFrame& frame = *frames[i];
        // A function of the global namespace has an empty declaring type and is shown
        // ("::main()"): only a frame without a method says nothing of its caller.
        if (frame.method.empty() || frame.declaringType == kOwnType)
            continue;
        // The texts of "{0}::{1}(" and ")(at {0}:{1})", appended directly: this runs for
        // every frame of every captured record.
        builder += frame.declaringType;
        builder += "::";
        builder += frame.method;
        builder += '(';
        for (std::size_t p = 0; p < frame.parameterTypes.size(); ++p) {
            if (p > 0)
                builder += ", ";
            builder += frame.parameterTypes[p];
        }
        builder += ")(at ";
        builder += frame.file;
        builder += ':';
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, frame.line).ptr;
        builder.append(digits, end);
        builder += ')';
        // The last position, not the last frame shown: a skipped outermost frame leaves the
        // final line feed in place.
        if (i < count - 1)
            builder += '\n';
    }
}

void Log::PackMessage(LogMessage& msg, std::string& builder) {
    const int value = static_cast<int>(msg.level);
    // The stack text first: making it may log (a module's symbols refused on their first
    // read), and a listener may relay that through this instance, which rewrites the shared
    // prefix and builders. From here on nothing logs until the record is written.
    std::optional<std::string_view> stack;
    if (value >= 2) {
        if (const std::string* text = msg.stackStr())
            stack = *text;
    }
    char letter;
    if (auto name = LogLevelName(msg.level)) {
        letter = name->front();
    } else {
        char digits[16];
        std::to_chars(digits, digits + sizeof digits, value);
        letter = digits[0];
    }
    // Records come in bursts within one millisecond; their prefix is made once.
    if (_prefixText.empty() || letter != _prefixLetter || !(msg.time == _prefixTime)) {
        const core::LocalTime& t = msg.time;
        _timeText.clear();
        core::AppendFormat(_timeText, "{0:00}/{1:00} {2:00}:{3:00}:{4:00}.{5:000}",
                           {t.month, t.day, t.hour, t.minute, t.second, t.millisecond});
        _prefixText.clear();
        core::AppendFormat(_prefixText, "[{0}] {1} : ", {letter, _timeText});
        _prefixLetter = letter;
        _prefixTime = t;
    }
    TransInLine(_prefixText, msg.content, stack, builder);
    msg.packedContent = builder;
}

void Log::TransInLine(std::string_view prefix, std::string_view content,
                      std::optional<std::string_view> stack, std::string& builder) {
    builder.clear();
    for (std::size_t start = 0;;) {
        std::size_t end = content.find('\n', start);
        builder += prefix;
        builder += content.substr(start, end == std::string_view::npos ? end : end - start);
        if (end == std::string_view::npos)
            break;
        builder += '\n';
        start = end + 1;
    }
    if (!stack || stack->empty())
        return;
    // Stack lines keep their own line feeds and get no prefix.
    builder += '\n';
    builder += *stack;
}

void Log::PrintMessage(const LogMessage& msg) {
    switch (msg.level) {
        case eLogLevel::Error:
        case eLogLevel::Exception:
            engine::EngineLog::Error(msg.packedContent);
            return;
        case eLogLevel::Warning:
            engine::EngineLog::Warning(msg.packedContent);
            return;
        case eLogLevel::Info:
            engine::EngineLog::Info(msg.packedContent);
            return;
    }
    if (!msg.packedContent.empty()) {
        engine::EngineLog::Warning(core::Format("unknown log(level:{0}): {1}",
                                                {static_cast<int>(msg.level), msg.packedContent}));
    }
}

}  // namespace aot

namespace aot {

const std::string* LogMessage::stackStr() const {
    if (!stackCaptured)
        return nullptr;
    if (!stackText_)
        stackText_ = Log::StackText(stack ? &*stack : nullptr);
    return &*stackText_;
}

}  // namespace aot
