#include "PlayerOptions.h"

#include <charconv>
#include <cmath>

namespace player {

const char* const kUsage =
    "usage: aot-player run --app PATH --persistent DIR [--trusted-key FILE]... "
    "[--allow-unsigned-modules] [--classpath JAR]... [--max-seconds S] [--log plain|pretty] "
    "[--update-url URL]";

namespace {

double ParseSeconds(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0)
        throw UsageError("--max-seconds wants a positive number of seconds, not '" + text + "'");
    return value;
}

}  // namespace

PlayerOptions PlayerOptions::Parse(const std::vector<std::string>& args) {
    PlayerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
                throw UsageError(arg + " wants a value");
            return args[++i];
        };
        if (arg == "--app") {
            options.app = value();
        } else if (arg == "--persistent") {
            options.persistent = value();
        } else if (arg == "--trusted-key") {
            options.trustedKeys.push_back(value());
        } else if (arg == "--allow-unsigned-modules") {
            options.allowUnsignedModules = true;
        } else if (arg == "--classpath") {
            options.classpath.push_back(value());
        } else if (arg == "--max-seconds") {
            options.maxSeconds = ParseSeconds(value());
        } else if (arg == "--update-url") {
            options.updateUrl = value();
        } else if (arg == "--log") {
            const std::string& style = value();
            if (style == "plain")
                options.log = LogStyle::Plain;
            else if (style == "pretty")
                options.log = LogStyle::Pretty;
            else
                throw UsageError("--log is plain or pretty, not '" + style + "'");
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    if (options.app.empty())
        throw UsageError("--app is required");
    if (options.persistent.empty())
        throw UsageError("--persistent is required");
    return options;
}

}  // namespace player
