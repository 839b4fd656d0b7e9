// pack::PackageCheck: what in a package would make the boot layer fail or quietly misbehave,
// found before it ships.
//
// Errors: a bundle that does not open, is stored compressed in an APK, whose manifest name
// differs from its file name, or an entry of which does not read back (its checksum); a scene
// or prefab that does not parse, or that names a component type neither the module (its
// stored description) nor the precompiled code declares; a hot-update module that is missing,
// corrupt, unsigned, or not signed by a trusted key (when keys are given); a missing or empty
// builtin/scenes.txt, a boot scene without the start-up component, a main scene that is in
// neither "scenes_core" nor the built-in scenes; no "scenes_core" bundle. Warnings: mapping
// lines the registry ignores or can never reach and keys given twice; file-list names that are
// blank or name no image; essential bundles that are absent; component types that cannot be
// compared (a module without a stored description, no boot layer beside the tool). Main
// thread (see ModuleTypes).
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
    std::string file;      // inside the package
    std::string entry;     // inside that file's bundle; "" for the file itself
    std::size_t line = 0;  // 1-based line of a text file; 0 for none
    std::string reason;

    // "FILE: reason", "FILE:LINE: reason" or "FILE!/ENTRY: reason".
    std::string Where() const;
};

class PackageCheck {
  public:
    // Every finding, in a fixed order (bundles, mapping, file list, modules, scenes, types).
    static std::vector<Finding> Run(const PackageFiles& package,
                                    std::span<const runtime::PublicKey> trustedKeys);
};

}  // namespace pack
