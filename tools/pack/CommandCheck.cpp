// aot-pack check PACKAGE [--trusted-key PUBLIC_KEY...]: lints a package (a folder or an APK)
// before it ships. One line per finding, "error: FILE: reason" or "warning: FILE: reason";
// exit 1 when there is any error.
#include <cstdio>
#include <memory>
#include <vector>

#include "PackCommand.h"
#include "PackageCheck.h"
#include "runtime/PublicKey.h"

namespace {

struct Options {
    std::string package;
    // Stays empty when no --trusted-key is given; Check then passes an empty key list on.
    std::vector<std::string> trusted;
};

// Loads the keys, runs PackageCheck over the opened package and turns its findings into an exit
// status: 1 for at least one error, 0 when there are only warnings or nothing.
int Check(const Options& options) {
    std::vector<runtime::PublicKey> keys;
    for (const auto& file : options.trusted)
        keys.push_back(runtime::PublicKey::FromFile(file));
    auto package = pack::PackageFiles::Open(options.package);
    int errors = 0;
    int warnings = 0;
    // The conditional yields the counter itself, not a copy, so the increment lands in errors or
    // warnings.
    for (const auto& finding : pack::PackageCheck::Run(*package, keys)) {
        (finding.error ? errors : warnings)++;
        std::printf("%s: %s: %s\n", finding.error ? "error" : "warning", finding.file.c_str(),
                    finding.reason.c_str());
    }
    // The summary goes to stderr, which leaves stdout with finding lines alone for a script to
    // read.
    std::fprintf(stderr, "%s: %d error%s, %d warning%s\n", options.package.c_str(), errors,
                 errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    return errors > 0 ? 1 : 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("PACKAGE", options->package, "the package: a folder or an APK")
        ->required()
        ->check(cli::ExistingPath);
    // Each flag takes one value and TakeAll keeps the values of repeated flags, so "--trusted-key
    // a --trusted-key b" leaves both in `trusted`.
    command
        .add_option("--trusted-key", options->trusted,
                    "a public key the runtime trusts (once per key); the modules must be "
                    "signed by one")
        ->type_name("KEY")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(cli::ExistingFile).description(""));
    return [options] { return Check(*options); };
}

const pack::Registration kCheck{"check", "Checks a package (folder or APK) before it ships",
                                &Define};

}  // namespace
