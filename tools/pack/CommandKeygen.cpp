// aot-pack keygen: a new Ed25519 key pair for signing hot-update modules.
#include <sys/stat.h>

#include "PackCommand.h"
#include "core/File.h"
#include "runtime/PrivateKey.h"

namespace {

int RunKeygen(const pack::Arguments& args) {
    bool force = false;
    std::vector<std::string> files;
    for (const auto& a : args) {
        if (a == "--force")
            force = true;
        else if (a.starts_with("--"))
            throw pack::UsageError("unknown option " + a);
        else
            files.push_back(a);
    }
    if (files.size() != 2)
        throw pack::UsageError("needs a private and a public key file");
    // Overwriting a key would silently orphan every module signed with it.
    if (!force && (core::File::Exists(files[0]) || core::File::Exists(files[1])))
        throw core::IoError("key file exists (use --force to replace it): " +
                            (core::File::Exists(files[0]) ? files[0] : files[1]));
    auto key = runtime::PrivateKey::Generate();
    core::File::WriteAllBytes(files[0], key.ToPem());
    ::chmod(files[0].c_str(), 0600);
    core::File::WriteAllBytes(files[1], key.Public().ToPem());
    return 0;
}

const pack::Registration kKeygen{"keygen", "PRIVATE_KEY_OUT PUBLIC_KEY_OUT [--force]", &RunKeygen};

}  // namespace
