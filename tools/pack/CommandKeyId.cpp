// aot-pack key-id FILE: the id the runtime names a key by in its messages, for a public key file
// or for the signer of a signed module image (either trailer version).
#include <cstdio>
#include <memory>

#include "PackCommand.h"
#include "core/File.h"
#include "runtime/PublicKey.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"

namespace {

int KeyId(const std::string& file) {
    const auto bytes = core::File::ReadAllBytes(file);
    const auto image = runtime::SignedImage::Parse(bytes);
    if (image.trailer()) {
        std::printf("%s\n", image.trailer()->signer.Id().c_str());
        return 0;
    }
    try {
        std::printf("%s\n", runtime::PublicKey::FromBytes(bytes).Id().c_str());
    } catch (const runtime::SignatureError& e) {
        throw runtime::SignatureError(file + ": neither a signed module nor a public key (" +
                                      e.message() + ")");
    }
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    command
        .add_option("FILE", *file,
                    "a public key file (PEM or 32 raw bytes) or a signed module image")
        ->required()
        ->check(cli::ExistingFile);
    return [file] { return KeyId(*file); };
}

const pack::Registration kKeyId{"key-id",
                                "Prints the id the runtime logs for a public key or a "
                                "module's signer",
                                &Define};

}  // namespace
