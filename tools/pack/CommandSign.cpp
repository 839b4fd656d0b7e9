// aot-pack sign: appends an Ed25519 signature trailer to a module image.
#include "PackCommand.h"
#include "core/File.h"
#include "runtime/ElfImage.h"
#include "runtime/PrivateKey.h"
#include "runtime/SignedImage.h"

namespace {

int RunSign(const pack::Arguments& args) {
    std::string keyFile;
    bool any = false;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key") {
            if (++i == args.size())
                throw pack::UsageError("--key needs a file");
            keyFile = args[i];
        } else if (args[i] == "--any") {
            any = true;
        } else if (args[i].starts_with("--")) {
            throw pack::UsageError("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (keyFile.empty())
        throw pack::UsageError("--key is required");
    if (files.size() != 2)
        throw pack::UsageError("needs an input and an output file");
    auto key = runtime::PrivateKey::FromFile(keyFile);
    auto bytes = core::File::ReadAllBytes(files[0]);
    // Re-signing replaces the old trailer rather than signing it.
    auto payload = runtime::SignedImage::Parse(bytes).payload();
    if (!any)
        runtime::ElfImage::Parse(payload);  // refuse to sign what no runtime would load
    auto out = runtime::SignedImage::Sign(payload, key);
    core::File::WriteAllBytes(
        files[1], std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    return 0;
}

const pack::Registration kSign{"sign", "--key PRIVATE_KEY [--any] IN OUT", &RunSign};

}  // namespace
