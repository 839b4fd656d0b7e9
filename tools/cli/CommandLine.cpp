/*
 * Sets up CLI11 for a tool and turns each way its parsing can end into either "go on" or an exit
 * status. A tool builds its app with MakeApp, adds its own options, then hands it to Parse, which
 * prints help and the version to stdout and faults to stderr. Describe rewords CLI11's messages by
 * cutting them at their colon, so it depends on how that library phrases them.
 */
#include "CommandLine.h"

#include <filesystem>
#include <iostream>
#include <sstream>

namespace cli {

namespace {

// The deepest sub-command that was given, for "<tool> <command>:" in messages.
std::string CommandPath(const CLI::App& app) {
    std::string path = app.get_name();
    const CLI::App* at = &app;
    for (;;) {
        // One level down per round: a parsed "tool list" gives "tool list", and the walk ends at
        // the command with no parsed sub-command.
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : at->get_subcommands())
            if (sub->parsed())
                next = sub;
        if (next == nullptr)
            return path;
        path += " " + next->get_name();
        at = next;
    }
}

// CLI11 words its errors "NAME: detail" or "The following argument(s) ... : A B".
std::string AfterColon(const std::string& text) {
    // Cuts at the first colon only, so "FILE: no such file: a.bin" keeps "no such file: a.bin".
    auto colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

std::string BeforeColon(const std::string& text) {
    auto colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(0, colon);
}

}  // namespace

std::string_view Version() {
    return AOT_VERSION;
}

std::unique_ptr<CLI::App> MakeApp(std::string_view tool, std::string_view description) {
    auto app = std::make_unique<CLI::App>(std::string(description), std::string(tool));
    app->set_version_flag("--version", std::string(tool) + " " + std::string(Version()),
                          "print the tool's version and exit");
    app->set_help_flag("-h,--help", "print this help and exit");
    app->get_formatter()->column_width(34);
    return app;
}

std::string Describe(const CLI::ParseError& error) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // CLI11 may list an option's stray value before the option itself ("9 --level"):
        // the option is the fault to name.
        std::istringstream words(AfterColon(what));
        std::string extra;
        std::string first;
        // For "9 --level" the loop keeps "9" in first and stops at "--level", which is reported.
        // With no dashed word it runs out, and the first stray value is named instead.
        while (words >> extra && !extra.starts_with("-"))
            if (first.empty())
                first = extra;
        return extra.starts_with("-") ? "unknown option " + extra : "unexpected argument " + first;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        return BeforeColon(what) + " needs a value";
    // Only the two path checks below use this wording; other validation errors keep CLI11's full
    // text.
    if (dynamic_cast<const CLI::ValidationError*>(&error) &&
        what.find("no such file: ") != std::string::npos)
        return AfterColon(what);
    return what;
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kSuccess;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kSuccess;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return kSuccess;
    } catch (const CLI::ParseError& e) {
        const std::string where = CommandPath(app);
        std::cerr << where << ": " << Describe(e) << "\nrun '" << where
                  << " --help' for its options\n";
        return kUsageError;
    }
}

const CLI::Validator ExistingFile(
    [](std::string& path) -> std::string {
        // The error_code overload keeps a failed lookup from throwing; it counts as a missing
        // file. An empty result tells CLI11 that the value passed.
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec) ? std::string() : "no such file: " + path;
    },
    "FILE");

const CLI::Validator ExistingPath(
    [](std::string& path) -> std::string {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? std::string() : "no such file: " + path;
    },
    "PATH");

}  // namespace cli
