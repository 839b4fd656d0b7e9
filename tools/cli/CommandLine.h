// cli::CommandLine: one command-line convention for every tool of the project, on CLI11.
//
// - `--help`/`-h` (on the tool and on each sub-command) prints to stdout and exits 0, one line
//   per option; `--version` prints "<tool> <project version>" and exits 0.
// - `--opt=value`, `--opt value` and `--` (end of options) are CLI11's own.
// - Every usage error prints "<tool>: <what>" and a pointer to `--help` on stderr and exits
//   kUsageError. Three faults read the same in every tool and command:
//       missing file   "<tool> <command>: no such file: PATH"
//       missing value  "<tool> <command>: --opt needs a value"
//       unknown option "<tool> <command>: unknown option --opt"
// - kFailure is left to the work itself (bad input, a failed write).
//
//   auto app = cli::MakeApp("aot-pack", "Builds bundles, APKs and signed modules.");
//   auto* list = app->add_subcommand("list", "Shows a bundle's or an APK's entries");
//   list->add_option("FILE", file, "the bundle or APK")->required()->check(cli::ExistingFile);
//   if (auto status = cli::Parse(*app, argc, argv)) return *status;
//
// Not thread-safe; call from main.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// The project's version, as the top-level CMake project() gives it.
std::string_view Version();

// An app named `tool` with `description`, `--version`, and help that lists one option a line.
std::unique_ptr<CLI::App> MakeApp(std::string_view tool, std::string_view description);

// Parses argv. Returns nothing when the command should run; otherwise the exit status after
// printing help, the version, or the usage error.
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

// The usage-error text for a CLI11 parse error, in the wording above (without the tool prefix).
std::string Describe(const CLI::ParseError& error);

// A check for an input file, worded as above.
extern const CLI::Validator ExistingFile;
// The same for an input that may be a file or a folder.
extern const CLI::Validator ExistingPath;
// The same for a folder.
extern const CLI::Validator ExistingFolder;
// An existing file that is not a private key (the PEM text `aot-pack keygen` writes): what a
// --trusted-key option takes.
extern const CLI::Validator PublicKeyFile;

// The one of `known` closest to `word` when it is a likely misspelling of it (an edit or two
// away, or a prefix), or "".
std::string Closest(std::string_view word, const std::vector<std::string>& known);

// When argv[1] is a word but none of `commands`, prints "<tool>: unknown command WORD" with a
// "did you mean" when one is close, and returns kUsageError; otherwise nothing. CLI11 alone
// would only say that a command is required.
std::optional<int> UnknownCommand(std::string_view tool, int argc, const char* const* argv,
                                  const std::vector<std::string>& commands);

}  // namespace cli
