// aot-pack keygen PRIVATE_KEY PUBLIC_KEY [--force]: a new Ed25519 key pair for signing
// hot-update modules. Both files are written, or neither: the pair is made under temporary
// names and renamed into place together.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "PackCommand.h"
#include "SignalCleanup.h"
#include "TemporaryFile.h"
#include "pipeline/PrivateKey.h"

namespace {

struct Options {
    std::string privateKey;
    std::string publicKey;
    bool force = false;
};

bool SamePath(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

int Generate(const Options& options) {
    if (SamePath(options.privateKey, options.publicKey))
        throw pack::UsageError("the private and the public key need two different files");
    // Overwriting a key would silently orphan every module signed with it.
    for (const std::string* file : {&options.privateKey, &options.publicKey}) {
        std::error_code error;
        if (!options.force && std::filesystem::exists(*file, error))
            throw core::IoError("key file exists (use --force to replace it): " + *file);
    }
    auto key = pipeline::PrivateKey::Generate();
    pack::TemporaryFile privateFile(options.privateKey, 0600);
    privateFile.Write(key.ToPem());
    pack::TemporaryFile publicFile(options.publicKey);
    publicFile.Write(key.Public().ToPem());
    privateFile.Commit();
    // The private key alone is no use: it goes again if the public one cannot follow.
    pack::SignalCleanup orphan(options.privateKey);
    try {
        publicFile.Commit();
    } catch (...) {
        std::remove(options.privateKey.c_str());
        throw;
    }
    std::printf("%s, %s: key %s\n", options.privateKey.c_str(), options.publicKey.c_str(),
                key.Public().Id().c_str());
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("PRIVATE_KEY", options->privateKey, "the private key file to write")
        ->required();
    command.add_option("PUBLIC_KEY", options->publicKey, "the public key file to write")
        ->required();
    command.add_flag("--force", options->force, "replace key files that exist");
    return [options] { return Generate(*options); };
}

const pack::Registration kKeygen{"keygen", "Makes a new key pair for signing modules", &Define};

}  // namespace
