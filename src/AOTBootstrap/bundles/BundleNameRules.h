// BundleNameRules: how a resource path becomes a bundle name, and which bundle names may
// become file names.
//
// Inference guesses a bundle from the first two "/"-separated segments of a (lower-cased)
// path; resolution prefers the mapping's bundle and redirects the login UI panels' shared UI
// bundles to "resprefab_ui_login". Pure functions over their arguments; thread-safe.
//
//   BundleNameRules::InferBundleName("prefabs/hero/body");   // "resprefab_hero"
//   BundleNameRules::IsPlainBundleName("../x");              // false: opens nothing
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "AOTBootstrap/bundles/ResourcePathMap.h"

namespace aot {

class BundleNameRules {
  public:
    // "resprefab_" + the first segment, or + the second after "prefabs", or a UI bundle for
    // "ui_root..." first segments; none for the empty path. Changes no case.
    static std::optional<std::string> InferBundleName(std::string_view resourcesPath);

    // One of the five login-screen UI roots, compared exactly.
    static bool IsLoginUIPanel(std::string_view uiRootName);

    // The bundle for a lower-cased key: the mapped one (with the login redirection) when
    // `mapping` has the key, else the inferred one. The result views the mapping, a literal or
    // `scratch`, so it lives as long as the shorter of those. None when nothing resolves.
    static std::optional<std::string_view> Resolve(std::string_view key,
                                                   const ResourcePathMap& mapping,
                                                   std::string& scratch);
    // The same, given the key's mapped bundle (none: the key is not mapped), for callers that
    // looked the key up already.
    static std::optional<std::string_view> Resolve(std::string_view key,
                                                   std::optional<std::string_view> mappedBundle,
                                                   std::string& scratch);

    // A name that is safe as a file name below the bundle folder: not empty, not ".", no
    // "/", "\\", ".." or NUL. Any other name, from the mapping or from game code, opens nothing.
    static bool IsPlainBundleName(std::string_view bundleName);
};

}  // namespace aot
