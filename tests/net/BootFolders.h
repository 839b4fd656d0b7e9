// The delivery's folders as the player sets them up: the boot layer's, from the one header
// that names them.
#pragma once

#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/DeliveryFolders.h"

inline net::DeliveryFolders BootFolders() {
    namespace folders = core::PersistentFolders;
    net::DeliveryFolders result;
    for (std::string_view folder : folders::kReleaseFolders)
        result.release.emplace_back(folder);
    result.codeFolders = {std::string(folders::kHotUpdateDlls), std::string(folders::kAOTMetadata)};
    result.codeFiles = {core::Path::Combine(folders::kAssetBundles, folders::kModuleBundle),
                        core::Path::Combine(folders::kAssetBundles, folders::kMetadataBundle)};
    result.state = folders::kHotUpdateState;
    return result;
}
