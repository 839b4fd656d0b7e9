// aot-pack check PACKAGE [--trusted-key PUBLIC_KEY...] [--log plain|json]: lints a package (a
// folder or an APK) before it ships. One line per finding, "error: FILE: reason" or
// "warning: FILE: reason", or with --log json one object a line (severity, file, entry, line,
// message); exit 1 when there is any error.
#include <cstdio>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "PackCommand.h"
#include "PackageCheck.h"
#include "runtime/PublicKey.h"

namespace {

struct Options {
    std::string package;
    std::vector<std::string> trusted;
    bool json = false;
};

// One finding as a single-line object. ordered_json keeps the keys in insertion order. An empty
// entry becomes null, while a line number of 0 leaves the "line" key out altogether.
std::string Json(const pack::Finding& finding) {
    nlohmann::ordered_json object = {
        {"severity", finding.error ? "error" : "warning"},
        {"file", finding.file},
        {"entry",
         finding.entry.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(finding.entry)}};
    if (finding.line > 0)
        object["line"] = finding.line;
    object["message"] = finding.reason;
    // The indent of -1 keeps the object on one line. The replace handler substitutes invalid
    // UTF-8, such as odd bytes in a file name, where the default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int Check(const Options& options) {
    // Stays empty without --trusted-key; otherwise every key is loaded before the package is
    // opened.
    std::vector<runtime::PublicKey> keys;
    for (const auto& file : options.trusted)
        keys.push_back(runtime::PublicKey::FromFile(file));
    auto package = pack::PackageFiles::Open(options.package);
    int errors = 0;
    int warnings = 0;
    for (const auto& finding : pack::PackageCheck::Run(*package, keys)) {
        (finding.error ? errors : warnings)++;
        if (options.json)
            std::printf("%s\n", Json(finding).c_str());
        else
            std::printf("%s: %s: %s\n", finding.error ? "error" : "warning",
                        finding.Where().c_str(), finding.reason.c_str());
    }
    // The totals go to stderr, so stdout carries findings only and JSON output can be parsed line
    // by line.
    std::fprintf(stderr, "%s: %d error%s, %d warning%s\n", options.package.c_str(), errors,
                 errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    // Warnings alone do not fail the command: 0 errors and 4 warnings give exit code 0.
    return errors > 0 ? 1 : 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("PACKAGE", options->package, "the package: a folder or an APK")
        ->required()
        ->check(cli::ExistingPath);
    // expected(1) makes each --trusted-key take one value, so it cannot swallow the PACKAGE
    // argument after it; TakeAll gathers the repeated uses into the vector.
    command
        .add_option("--trusted-key", options->trusted,
                    "a public key the runtime trusts (once per key); the modules must be "
                    "signed by one")
        ->type_name("KEY")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(cli::PublicKeyFile).description(""));
    // Held apart from Options, which keeps only a bool; IsMember rejects other words, so anything
    // that is not "json" is "plain".
    auto log = std::make_shared<std::string>("plain");
    command.add_option("--log", *log, "plain (one line a finding) or json (one object a line)")
        ->type_name("plain|json")
        ->check(CLI::IsMember({"plain", "json"}));
    // Compared inside the action because *log has its final value only after parsing.
    return [options, log] {
        options->json = *log == "json";
        return Check(*options);
    };
}

const pack::Registration kCheck{"check", "Checks a package (folder or APK) before it ships",
                                &Define};

}  // namespace
