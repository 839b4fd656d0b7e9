// core::PersistentFolders: the names of the hot-update folders under the persistent-data
// folder, defined once for the boot layer that reads them, the delivery that writes them and
// the tools that build and check what goes in them.
//
// The package ships the first three under its streaming assets too (an APK's
// "assets/<name>/"); the boot layer looks in the persistent folder first. The delivery (net)
// names none of these itself: whoever sets it up hands it these names. Devices keep these
// folders across app updates, so a name never changes. Pure data; thread-safe.
//
//   core::Path::Combine(persistent, core::PersistentFolders::kAssetBundles, "scenes_core");
#pragma once

#include <array>
#include <string_view>

namespace core::PersistentFolders {

// Resource bundle files, named after their bundle: the scene bundles, the registry's
// "resprefab_*" and the two code bundles below. Written by a hot-update install; read by
// the boot layer's loader and bundle registry.
inline constexpr std::string_view kAssetBundles = "AssetbundlesCache";
// Loose hot-update modules and their symbols ("<name>.dll", "<name>.pdb"), the loader's
// fallback when no module bundle opens. Written by an install; read by the loader.
inline constexpr std::string_view kHotUpdateDlls = "HotUpdateDlls";
// Loose metadata images of the precompiled modules ("<name>.dll.bytes"); the package's copy
// also holds the "filelist.txt" that names them. Written by an install; read by the loader.
inline constexpr std::string_view kAOTMetadata = "AOTMetadata";
// The delivery's own records: the installed release, the install journal, staging, backups
// and start records. Written and read by net only; the boot layer never looks in it.
inline constexpr std::string_view kHotUpdateState = "HotUpdateState";

// The folders a release may place files in, each file directly inside one.
inline constexpr std::array<std::string_view, 3> kReleaseFolders = {kAssetBundles, kHotUpdateDlls,
                                                                    kAOTMetadata};

// The bundles in kAssetBundles that carry code: the hot-update modules and the metadata
// images. With kHotUpdateDlls and kAOTMetadata, what a running process cannot reload.
inline constexpr std::string_view kModuleBundle = "hotupdate";
inline constexpr std::string_view kMetadataBundle = "aotmetadata";

}  // namespace core::PersistentFolders
