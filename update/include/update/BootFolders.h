// update::BootFolders: what a release may write under the persistent folder, for the boot layer
// that reads it: the folders the boot layer reads, of which the module and metadata ones and the
// two code bundles are code, and the delivery's own state folder. The names come from the one
// header that defines them; the net layer knows none itself and takes these through its
// settings. The player, the update component's callers and the tests set up delivery with it.
#pragma once

#include <string>
#include <string_view>

#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/DeliveryFolders.h"

namespace update {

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

}  // namespace update
