// pipeline::BundleWriter: writes one bundle file (manifest plus content entries), all at once
// at Commit(), through a temporary file, so nothing partial is ever left at the target.
//
// Checks the bundle name and each asset path as the reader will. One owner, one thread.
//
//   pipeline::BundleWriter bundle("out/scenes_core", "scenes_core", /*compress=*/false);
//   bundle.AddFile("Scenes/SceneLogo.scene", "src/Scenes/SceneLogo.scene");
//   bundle.Commit();
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "pipeline/ZipWriter.h"
#include "storage/BundleManifest.h"

namespace pipeline {

class BundleWriter {
  public:
    // Throws core::FormatError for a name that is not plain, core::IoError for the file.
    BundleWriter(std::string_view path, std::string_view name, bool compress);

    // The type comes from the path's extension (AssetTypeFromPath). Throw core::FormatError
    // for a bad or duplicate path.
    void AddBytes(std::string_view assetPath, std::string bytes);
    void AddFile(std::string_view assetPath, std::string_view sourcePath);
    void Commit();

    // Implementation.
  private:
    void Declare(std::string_view assetPath);

    storage::BundleManifest manifest_;
    std::unordered_set<std::string> paths_;
    ZipWriter zip_;
    ZipWriter::Method method_;
};

}  // namespace pipeline
