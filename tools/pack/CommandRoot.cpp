// aot-pack root init OUT --root-key PUB... --release-key PUB... --module-key PUB...
//                        [--root-threshold N] [--release-threshold N] --key PRIVATE...
// aot-pack root rotate PREVIOUS OUT [--add-ROLE-key PUB]... [--drop-ROLE-key PUB|ID]...
//                        [--root-threshold N] [--release-threshold N] --key PRIVATE...
//
// The root of trust of hot updates: which public keys hold the root, releases and modules
// roles, and how many of them must sign. `init` makes root 1, which a package pins
// (`aot-pack apk --root`); `rotate` makes the next version from the previous one. Each root is
// signed with every --key and checked as a device checks it before it is written: root 1 by a
// threshold of its own root keys, a rotated one also by a threshold of the previous root's,
// so a rotation needs the old root keys as well as the new.
#include <cstdio>
#include <memory>

#include "PackCommand.h"
#include "TemporaryFile.h"
#include "core/Error.h"
#include "core/File.h"
#include "net/TrustRoot.h"
#include "pipeline/PrivateKey.h"

namespace {

struct RoleChange {
    std::vector<std::string> add;
    std::vector<std::string> drop;
    int threshold = 0;  // 0: unchanged (1 for init)
};

struct Options {
    std::string previous;
    std::string out;
    RoleChange root, releases, modules;
    std::vector<std::string> keys;
};

// A public key file, or for a key to drop also its 16-digit id.
bool Matches(const runtime::PublicKey& key, const std::string& fileOrId) {
    if (key.Id() == fileOrId)
        return true;
    return core::File::Exists(fileOrId) && runtime::PublicKey::FromFile(fileOrId) == key;
}

net::TrustRole Changed(net::TrustRole role, const RoleChange& change, const char* name) {
    for (const auto& drop : change.drop) {
        auto before = role.keys.size();
        std::erase_if(role.keys, [&](const runtime::PublicKey& key) { return Matches(key, drop); });
        if (role.keys.size() == before)
            throw core::FormatError(std::string("--drop-") + name + "-key " + drop +
                                    ": no such key in the " + name + " role");
    }
    for (const auto& add : change.add)
        role.keys.push_back(runtime::PublicKey::FromFile(add));
    if (change.threshold > 0)
        role.threshold = change.threshold;
    return role;
}

std::string Describe(const net::TrustRole& role) {
    std::string text = std::to_string(role.threshold) + " of";
    for (const auto& key : role.keys)
        text += " " + key.Id();
    return text;
}

int Write(const net::TrustRoot& root, const Options& options,
          const std::optional<net::TrustRoot>& previous) {
    const std::string signedText = root.SignedText();
    std::vector<net::Signature> signatures;
    for (const auto& file : options.keys) {
        auto key = pipeline::PrivateKey::FromFile(file);
        signatures.push_back(
            {key.Public().Id(),
             key.Sign(std::span(reinterpret_cast<const std::uint8_t*>(signedText.data()),
                                signedText.size()))});
    }
    const std::string text = root.ToJson(signatures);
    try {
        if (previous)
            previous->Next(text);
        else
            net::TrustRoot::Pinned(text);
    } catch (const core::Error& e) {
        throw core::FormatError(e.message() + "; nothing was written");
    }
    pack::TemporaryFile::WriteWhole(options.out, text);
    std::printf("root %llu: root %s; releases %s; modules %s; %zu signatures\n",
                static_cast<unsigned long long>(root.version()), Describe(root.root()).c_str(),
                Describe(root.releases()).c_str(), Describe(root.modules()).c_str(),
                signatures.size());
    return 0;
}

int Init(const Options& options) {
    net::TrustRole empty{{}, 1};
    auto role = [&](const RoleChange& change, const char* name) {
        if (change.add.empty())
            throw pack::UsageError(std::string("root init needs --") + name + "-key");
        return Changed(empty, change, name);
    };
    net::TrustRoot root(1, {role(options.root, "root"), role(options.releases, "release"),
                            role(options.modules, "module")});
    return Write(root, options, std::nullopt);
}

int Rotate(const Options& options) {
    auto previous = net::TrustRoot::Parse(core::File::ReadAllText(options.previous)).root;
    net::TrustRoot root(previous.version() + 1,
                        {Changed(previous.root(), options.root, "root"),
                         Changed(previous.releases(), options.releases, "release"),
                         Changed(previous.modules(), options.modules, "module")});
    return Write(root, options, previous);
}

void AddRoleOptions(CLI::App& command, RoleChange& change, const std::string& name, bool rotate) {
    auto many = [](CLI::Option* option) {
        return option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    many(command
             .add_option((rotate ? "--add-" : "--") + name + "-key", change.add,
                         "a public key of the " + name + " role (once per key)")
             ->check(cli::ExistingFile));
    if (rotate)
        many(command.add_option("--drop-" + name + "-key", change.drop,
                                "a public key file or key id to drop from the " + name + " role"));
    command
        .add_option("--" + name + "-threshold", change.threshold,
                    "how many " + name + " keys must sign" +
                        (rotate ? " (default: unchanged)" : " (default 1)"))
        ->check(CLI::Range(1, static_cast<int>(net::TrustRoot::kMaxKeys)));
}

void AddSigningKeys(CLI::App& command, Options& options) {
    command
        .add_option("--key", options.keys,
                    "a private root key to sign with (once per key; a rotation needs the old "
                    "root's threshold and the new one's)")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(cli::ExistingFile);
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.require_subcommand(1);
    CLI::App* init = command.add_subcommand("init", "Makes root 1, for a package to pin");
    init->add_option("OUT", options->out, "the root file to write")->required();
    AddRoleOptions(*init, options->root, "root", false);
    AddRoleOptions(*init, options->releases, "release", false);
    AddRoleOptions(*init, options->modules, "module", false);
    AddSigningKeys(*init, *options);

    CLI::App* rotate =
        command.add_subcommand("rotate", "Makes the next root: keys added or dropped, thresholds");
    rotate->add_option("PREVIOUS", options->previous, "the root it follows")
        ->required()
        ->check(cli::ExistingFile);
    rotate->add_option("OUT", options->out, "the root file to write")->required();
    AddRoleOptions(*rotate, options->root, "root", true);
    AddRoleOptions(*rotate, options->releases, "release", true);
    AddRoleOptions(*rotate, options->modules, "module", true);
    AddSigningKeys(*rotate, *options);
    return [options, init] { return init->parsed() ? Init(*options) : Rotate(*options); };
}

const pack::Registration kRoot{"root", "Makes or rotates the root of trust of hot updates",
                               &Define};

}  // namespace
