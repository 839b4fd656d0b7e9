// pack::PackageCheck: what in a package would make the boot layer fail or quietly misbehave,
// found before it ships.
//
// Errors: a bundle that does not open, is stored compressed in an APK, or whose manifest name
// differs from its file name; a hot-update module that is missing, unsigned, or not signed
// by a trusted key (when keys are given); a missing or empty builtin/scenes.txt, a boot scene
// without the start-up component; no "scenes_core" bundle. Warnings: mapping lines the
// registry ignores or can never reach and keys given twice; file-list names that are blank
// or name no image; essential bundles that are absent. Thread-safe: no state.
//
//   for (const auto& finding : pack::PackageCheck::Run(*files, trustedKeys)) ...
#pragma once

#include <span>
#include <string>
#include <vector>

#include "PackageFiles.h"
#include "runtime/PublicKey.h"

namespace pack {

struct Finding {
    bool error = false;
    std::string file;  // inside the package
    std::string reason;
};

class PackageCheck {
  public:
    // Every finding, in a fixed order (bundles, mapping, file list, modules, scenes).
    static std::vector<Finding> Run(const PackageFiles& package,
                                    std::span<const runtime::PublicKey> trustedKeys);
};

}  // namespace pack
