// update-probe PERSISTENT URL PUBLIC_KEY [repair]: one update check, as the game runs it, in a
// process of its own that the kill tests can end at any moment. Prints "downloading" and
// "installing" as those phases begin; exits 0 once the release is installed, 1 otherwise.
// With "repair": the start-up check of the installed files instead, repairing from URL; prints
// "checking" first and exits 0 once the release is whole.
#include <cstdio>
#include <string>

#include "net/ReleaseCheck.h"
#include "net/Updater.h"
#include "update/BootFolders.h"

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "repair")) {
        std::fprintf(stderr, "usage: update-probe PERSISTENT URL PUBLIC_KEY [repair]\n");
        return 2;
    }
    if (argc == 5) {
        std::printf("checking\n");
        std::fflush(stdout);
        auto outcome = net::ReleaseCheck(argv[1], update::BootFolders()).Run(std::string(argv[2]));
        using Kind = net::ReleaseCheckOutcome::Kind;
        return outcome.kind == Kind::Intact || outcome.kind == Kind::Repaired ? 0 : 1;
    }
    net::UpdateSettings settings;
    settings.url = argv[2];
    settings.trustedKeys.push_back(runtime::PublicKey::FromFile(argv[3]));
    settings.folders = update::BootFolders();
    net::UpdatePhase last = net::UpdatePhase::Checking;
    settings.onProgress = [&](const net::UpdateProgress& p) {
        if (p.phase == last)
            return;
        last = p.phase;
        std::printf("%s\n",
                    p.phase == net::UpdatePhase::Downloading ? "downloading" : "installing");
        std::fflush(stdout);
    };
    auto result = net::Updater(argv[1], settings).Check();
    if (result.outcome == net::UpdateOutcome::Failed)
        std::fprintf(stderr, "update failed: %s\n", result.error.c_str());
    return result.outcome == net::UpdateOutcome::Installed ? 0 : 1;
}
