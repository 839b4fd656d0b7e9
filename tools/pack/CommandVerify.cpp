// aot-pack verify --trusted-key PUBLIC_KEY... [--symbols PDB] MODULE: whether MODULE is signed,
// by which key and with which trailer version, and whether the runtime would accept the
// signature with these keys trusted, and read PDB with it. Exit 0 when it would, 1 when not.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "PackCommand.h"
#include "core/File.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"

namespace {

// Reports on one module image in a single printed line, built up in pieces: the facts from the
// trailer first, then the verdict that ends the line. Define binds the command line to a shared
// Options, and the action it returns hands them to Verify. The symbol file is read only after the
// signature has been accepted.
struct Options {
    std::vector<std::string> trusted;
    std::string symbols;
    std::string module;
};

int Verify(const Options& options) {
    std::vector<runtime::PublicKey> keys;
    for (const auto& file : options.trusted)
        keys.push_back(runtime::PublicKey::FromFile(file));
    const auto bytes = core::File::ReadAllBytes(options.module);
    const auto image = runtime::SignedImage::Parse(bytes);
    if (!image.trailer()) {
        std::printf("%s: not signed\n", options.module.c_str());
        return 1;
    }
    const auto& trailer = *image.trailer();
    // These two values only feed the printed line; the exit code comes from image.Verify below.
    const bool holds = image.SignatureHolds();
    const bool trusted = std::find(keys.begin(), keys.end(), trailer.signer) != keys.end();
    std::printf("%s: trailer version %d, signed by key %s, signature %s, key %s: ",
                options.module.c_str(), trailer.version, trailer.signer.Id().c_str(),
                holds ? "holds" : "does not hold", trusted ? "trusted" : "not trusted");
    // The verdict is the runtime's own check.
    try {
        // Returning normally means acceptance. Only a SignatureError becomes a verdict with exit
        // code 1; other exceptions pass on to the caller.
        image.Verify(keys);
    } catch (const runtime::SignatureError& e) {
        std::printf("refused (%s)\n", e.message().c_str());
        return 1;
    }
    if (!options.symbols.empty()) {
        // The result is a reason to refuse, so an empty one means the symbols are accepted.
        if (auto why = image.SymbolsRefusal(
                runtime::Sha256::Of(core::File::ReadAllBytes(options.symbols)))) {
            std::printf("valid, symbols refused (%s)\n", why->c_str());
            return 1;
        }
        std::printf("valid, symbols bound\n");
        return 0;
    }
    std::printf("valid\n");
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    // One value per use keeps the option from swallowing MODULE, and TakeAll gathers the repeats:
    // "--trusted-key a --trusted-key b m" gives two keys and module m.
    command
        .add_option("--trusted-key", options->trusted,
                    "a public key the runtime trusts (give it once per key)")
        ->type_name("KEY")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(cli::PublicKeyFile).description(""));
    command
        .add_option("--symbols", options->symbols,
                    "a symbol file (.pdb): also check that the signature binds it")
        ->type_name("PDB")
        ->check(cli::ExistingFile);
    command.add_option("MODULE", options->module, "the module image to check")
        ->required()
        ->check(cli::ExistingFile);
    // The lambda's copy of the pointer keeps the Options alive after Define returns, since parsing
    // fills them in later.
    return [options] { return Verify(*options); };
}

const pack::Registration kVerify{"verify", "Says whether a module image is signed and by whom",
                                 &Define};

}  // namespace
