// aot-pack key-id PUBLIC_KEY: the id the runtime names a key by in its messages.
#include <cstdio>
#include <memory>

#include "PackCommand.h"
#include "runtime/PublicKey.h"

namespace {

pack::Action Define(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    command.add_option("PUBLIC_KEY", *file, "the public key file (PEM or 32 raw bytes)")
        ->required()
        ->check(cli::ExistingFile);
    return [file] {
        std::printf("%s\n", runtime::PublicKey::FromFile(*file).Id().c_str());
        return 0;
    };
}

const pack::Registration kKeyId{"key-id", "Prints the id the runtime logs for a public key",
                                &Define};

}  // namespace
