/*
 * Puts CLI11's parsing, help and errors into one convention for the tools. MakeApp builds the app,
 * and Parse either returns nothing, so the work runs, or has already printed and returns the exit
 * status for main to pass on. For a usage error Parse takes the prefix from CommandPath and the
 * wording from Describe. Describe recognises a missing path by the text the validators return, so
 * both must change together. UnknownCommand looks at argv by itself and needs no app.
 */
#include "CommandLine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace cli {

namespace {

// The deepest sub-command that was given, for "<tool> <command>:" in messages.
std::string CommandPath(const CLI::App& app) {
    std::string path = app.get_name();
    const CLI::App* at = &app;
    for (;;) {
        const CLI::App* next = nullptr;
        // Each round goes one level down; if several siblings were parsed, the last one listed is
        // followed.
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
    auto colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

std::string BeforeColon(const std::string& text) {
    // Cuts at a bare colon, where AfterColon wants a colon and a space. Text without a colon comes
    // back whole.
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
    // Widens the column of option names, which leaves more of them on one line with their
    // description.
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
        // Stops at the first word with a dash or at the end of the list. For "9 --level" first is
        // "9" but extra ends as "--level", so the option is named; for "a b" no option turns up
        // and "a" is named.
        while (words >> extra && !extra.starts_with("-"))
            if (first.empty())
                first = extra;
        return extra.starts_with("-") ? "unknown option " + extra : "unexpected argument " + first;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        return BeforeColon(what) + " needs a value";
    // Only a missing path loses CLI11's leading name: "FILE: no such file: a.bin" is cut at its
    // first colon and becomes "no such file: a.bin". Other validation errors keep the name, which
    // tells the user which option was wrong.
    if (dynamic_cast<const CLI::ValidationError*>(&error) &&
        what.find("no such file: ") != std::string::npos)
        return AfterColon(what);
    return what;
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv) {
    // The help and version requests derive from CLI::ParseError too, so their handlers must stay
    // ahead of the general one; after it, --help would end as a usage error.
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

// A CLI11 validator accepts by returning an empty string. With the error_code overload a failed
// lookup does not throw but counts as a missing file.
const CLI::Validator ExistingFile(
    [](std::string& path) -> std::string {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec) ? std::string() : "no such file: " + path;
    },
    "FILE");

const CLI::Validator ExistingFolder(
    [](std::string& path) -> std::string {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            return {};
        // Something that exists but is no folder gets its own wording, which Describe does not
        // shorten.
        return std::filesystem::exists(path, ec) ? "not a folder: " + path
                                                 : "no such file: " + path;
    },
    "DIR");

const CLI::Validator PublicKeyFile(
    [](std::string& path) -> std::string {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return "no such file: " + path;
        std::ifstream in(path);
        std::string first;
        // The first line is enough, since a PEM header names the kind of key there. The search is
        // for a part of the line, so "EC PRIVATE KEY" is refused as well.
        std::getline(in, first);
        if (first.find("PRIVATE KEY") != std::string::npos)
            return path +
                   " is a private key; give its public half (the .pub file of "
                   "aot-pack keygen), which is all a device may hold";
        return {};
    },
    "FILE");

std::string Closest(std::string_view word, const std::vector<std::string>& known) {
    // Levenshtein distance, with a swap of neighbours counted as one edit.
    auto distance = [](std::string_view a, std::string_view b) {
        // d[i][j] is the number of edits from the first i letters of a to the first j of b; row
        // and column 0 stand for the empty prefix.
        std::vector<std::vector<std::size_t>> d(a.size() + 1,
                                                std::vector<std::size_t>(b.size() + 1));
        for (std::size_t i = 0; i <= a.size(); ++i)
            d[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j)
            d[0][j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i)
            for (std::size_t j = 1; j <= b.size(); ++j) {
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
                // Makes "lsit" one edit from "list"; letter by letter it would be two.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        return d[a.size()][b.size()];
    };
    std::string best;
    // Starting at 3 admits at most two edits. The comparison below is strict, so on a tie the
    // earlier candidate stays.
    std::size_t bestDistance = 3;
    for (const std::string& candidate : known) {
        std::size_t dist = distance(word, candidate);
        // "key" is three edits from "keygen" but counts as one, being its beginning. A single
        // letter is too little to go by.
        if (word.size() >= 2 && candidate.starts_with(word))
            dist = std::min<std::size_t>(dist, 1);
        // The second bound stops short names from matching by replacement of every letter: a
        // two-letter command must be within one edit.
        if (dist < bestDistance && dist < std::max<std::size_t>(candidate.size(), 2)) {
            best = candidate;
            bestDistance = dist;
        }
    }
    return best;
}

std::optional<int> UnknownCommand(std::string_view tool, int argc, const char* const* argv,
                                  const std::vector<std::string>& commands) {
    // The count is tested first, so argv[1] is read only when present. Options such as --help are
    // left to CLI11.
    if (argc < 2 || argv[1][0] == '-' ||
        std::find(commands.begin(), commands.end(), argv[1]) != commands.end())
        return std::nullopt;
    std::cerr << tool << ": unknown command " << argv[1] << "\n";
    if (std::string close = Closest(argv[1], commands); !close.empty())
        std::cerr << "did you mean '" << tool << " " << close << "'?\n";
    std::cerr << "run '" << tool << " --help' for its commands\n";
    return kUsageError;
}

const CLI::Validator ExistingPath(
    [](std::string& path) -> std::string {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? std::string() : "no such file: " + path;
    },
    "PATH");

}  // namespace cli
