// aot-pack sign --key PRIVATE_KEY [--symbols PDB] [--any] IN OUT: IN with a signature trailer,
// as OUT. The trailer binds the symbol file PDB to the image (or says that it has none), so the
// runtime reads no other symbols with it.
#include <cstdio>
#include <memory>
#include <vector>

#include "PackCommand.h"
#include "TemporaryFile.h"
#include "core/File.h"
#include "pipeline/ImageSigner.h"
#include "pipeline/PrivateKey.h"
#include "runtime/ElfImage.h"
#include "runtime/SignedImage.h"

namespace {

struct Options {
    std::string key;
    std::string symbols;
    bool any = false;
    std::string in;
    std::string out;
};

int Sign(const Options& options) {
    auto key = pipeline::PrivateKey::FromFile(options.key);
    auto bytes = core::File::ReadAllBytes(options.in);
    // Re-signing replaces the old trailer rather than signing it.
    auto payload = runtime::SignedImage::Parse(bytes).payload();
    if (!options.any)
        runtime::ElfImage::Parse(payload);  // refuse to sign what no runtime would load
    const auto symbols = options.symbols.empty() ? std::vector<std::uint8_t>()
                                                 : core::File::ReadAllBytes(options.symbols);
    auto out = pipeline::ImageSigner::Sign(payload, symbols, key);
    pack::TemporaryFile::WriteWhole(
        options.out, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("--key", options->key, "the private key to sign with")
        ->required()
        ->check(cli::ExistingFile);
    command
        .add_option("--symbols", options->symbols,
                    "the module's symbol file (.pdb), bound to the image by the signature")
        ->type_name("PDB")
        ->check(cli::ExistingFile);
    command.add_flag("--any", options->any,
                     "sign any file, not only a shared library the runtime would load");
    command.add_option("IN", options->in, "the module image (a shared library)")
        ->required()
        ->check(cli::ExistingFile);
    command.add_option("OUT", options->out, "the signed image to write")->required();
    return [options] { return Sign(*options); };
}

const pack::Registration kSign{"sign", "Signs a hot-update module image", &Define};

}  // namespace
