/*
 * Turns the command line into a filled PlayerOptions or an exit status. Most options are bound
 * straight to the caller's fields, so a field keeps its header default when its option is not
 * given. The log style, the level and the stop condition are read as text into locals and become
 * fields only after the parse has succeeded. Wants, Number and OneOf build the checks, which see
 * the raw text and refuse it with a message naming what the option takes.
 */
#include "PlayerOptions.h"

#include <cmath>
#include <functional>
#include <map>

#include "CommandLine.h"

namespace player {

namespace {

// A check whose message says what the option takes, as "wants ..., not 'X'".
CLI::Validator Wants(std::string what, std::function<bool(const std::string&)> valid) {
    // CLI11 reads an empty string from a check as accepted and other text as the error message.
    // The empty description keeps the check from adding words to the help.
    return CLI::Validator(
        [what = std::move(what), valid = std::move(valid)](std::string& text) -> std::string {
            return valid(text) ? std::string() : "wants " + what + ", not '" + text + "'";
        },
        "");
}

// The whole text has to be one finite number. For "10s" stod reads 2 of 3 characters, so the sizes
// differ and nothing is returned; "inf" and "nan" fail isfinite; text with no number, or one out
// of range, makes stod throw, which ends the same way.
std::optional<double> Number(const std::string& text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value))
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The check keeps its own copy of the map. Matching is exact, so "w" is refused where "W" is a
// key.
template <class T>
CLI::Validator OneOf(std::string what, const std::map<std::string, T>& names) {
    return Wants(std::move(what),
                 [names](const std::string& text) { return names.contains(text); });
}

}  // namespace

// CLI11 holds references to the fields of `options` and to the local strings below until
// cli::Parse has run, so those strings must stay in this scope. When a status is returned,
// `options` may be partly filled.
std::optional<int> PlayerOptions::Parse(int argc, const char* const* argv, PlayerOptions& options) {
    auto app = cli::MakeApp("aot-player", "Boots a device folder or APK and runs the game.");
    app->require_subcommand(1);
    CLI::App* run = app->add_subcommand("run", "boot a device and run its frames");
    run->add_option("--app", options.app, "a package folder (assets/, builtin/) or an APK")
        ->required()
        ->type_name("PATH");
    run->add_option("--persistent", options.persistent,
                    "the writable persistent-data folder (created when missing)")
        ->required()
        ->type_name("DIR");
    // Being a vector, the field collects a value from each use of the option; the take-last loop
    // below passes it over, as its expected maximum is above 1.
    run->add_option("--trusted-key", options.trustedKeys,
                    "a public key whose module signatures are accepted (repeatable)")
        ->type_name("FILE")
        ->check(CLI::Validator(cli::PublicKeyFile).description(""));
    run->add_flag("--allow-unsigned-modules", options.allowUnsignedModules,
                  "do not check module signatures (development only)");
    run->add_option("--classpath", options.classpath, "an extra jar for the JVM (repeatable)")
        ->type_name("JAR");
    // Text that is no number counts as 0 here, so "abc", "0" and "-3" all get the same refusal,
    // while "0.5" passes.
    run->add_option("--max-seconds", options.maxSeconds, "run frames for at most S seconds (10)")
        ->type_name("S")
        ->check(Wants("a positive number of seconds",
                      [](const std::string& text) { return Number(text).value_or(0) > 0; }));
    const std::map<std::string, LogStyle> styles = {
        {"plain", LogStyle::Plain}, {"pretty", LogStyle::Pretty}, {"json", LogStyle::Json}};
    // Stays empty when the option is not given, which leaves options.log unset.
    std::string log;
    run->add_option("--log", log, "plain, pretty (default on a terminal) or json")
        ->type_name("plain|pretty|json")
        ->check(OneOf("plain, pretty or json", styles));
    const std::map<std::string, engine::LogChannel> levels = {{"I", engine::LogChannel::Info},
                                                              {"W", engine::LogChannel::Warning},
                                                              {"E", engine::LogChannel::Error}};
    std::string minLevel;
    run->add_option("--min-level", minLevel, "print only lines at this level or above")
        ->type_name("I|W|E")
        ->check(OneOf("I, W or E", levels));
    std::string until;
    run->add_option("--until", until, "stop with status 0 once the main scene is active")
        ->type_name("main-scene")
        ->check(Wants("main-scene", [](const std::string& text) { return text == "main-scene"; }));
    run->add_option("--settle-frames", options.settleFrames,
                    "with --until, run N more frames first (0)")
        ->type_name("N")
        ->check(Wants("a whole number of frames, 0 or more", [](const std::string& text) {
            // At most nine digits, so 999999999 is the largest count and the conversion cannot
            // overflow. Signs, points and blanks are refused.
            return !text.empty() && text.size() < 10 &&
                   text.find_first_not_of("0123456789") == std::string::npos;
        }));
    run->add_option("--trace", options.trace, "write a trace-event JSON file of the run")
        ->type_name("FILE");
    run->add_option("--activity", options.activity, "the game activity class the JVM launches")
        ->type_name("CLASS")
        ->capture_default_str();
    run->add_option("--package", options.packageName, "the package name the activity reports")
        ->type_name("NAME")
        ->capture_default_str();
    run->add_option("--update-url", options.updateUrl,
                    "where the game checks for hot-update releases (catalog.json's folder)")
        ->type_name("URL")
        ->check(Wants("an http:// or https:// URL", [](const std::string& text) {
            // Only the prefix is checked, in lower case; the rest of the URL is not looked at
            // here.
            return text.starts_with("http://") || text.starts_with("https://");
        }));
    // A value given twice: the last one counts, as in most tools (a script's default, then
    // the user's own).
    for (CLI::Option* option : run->get_options())
        if (option->get_expected_max() == 1)
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (auto status = cli::UnknownCommand("aot-player", argc, argv, {"run"}))
        return status;
    if (auto status = cli::Parse(*app, argc, argv))
        return status;
    options.untilMainScene = until == "main-scene";
    // The checks let through only keys of these maps, so at() does not throw here or below.
    if (!log.empty())
        options.log = styles.at(log);
    if (!minLevel.empty())
        options.minLevel = levels.at(minLevel);
    return std::nullopt;
}

}  // namespace player
