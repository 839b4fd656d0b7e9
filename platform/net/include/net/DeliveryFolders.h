// net::DeliveryFolders: the folders under the persistent folder that the delivery may write,
// as whoever sets the delivery up names them (the player takes them from
// core/PersistentFolders.h). The delivery knows no folder name of its own.
//
// A release places files directly inside the release folders and nowhere else; the state
// folder holds the delivery's own records, staging and backups. A value type; thread-safe.
//
//   net::DeliveryFolders folders{.release = {"AssetbundlesCache", "HotUpdateDlls"},
//                                .codeFolders = {"HotUpdateDlls"},
//                                .codeFiles = {"AssetbundlesCache/hotupdate"},
//                                .state = "HotUpdateState"};
//   folders.IsReleasePath("AssetbundlesCache/scenes_core");   // true
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace net {

struct DeliveryFolders {
    std::vector<std::string> release;
    // What a running process cannot take in place: every file of these folders, and these
    // persistent paths.
    std::vector<std::string> codeFolders{};
    std::vector<std::string> codeFiles{};
    std::string state;

    // "<release folder>/<plain name>": nothing else (no "..", no deeper path, no control
    // character).
    bool IsReleasePath(std::string_view path) const;
    bool IsCode(std::string_view path) const;
    // Throws NetError unless every folder is a plain name, the state folder is given and it
    // is none of the release folders.
    void Validate() const;
};

}  // namespace net
