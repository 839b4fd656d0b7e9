/*
 * Turns a resource path into a bundle name. A bundle found in the mapping wins, apart from a
 * redirection for login panels; otherwise the name is built from the path's leading segments.
 * InferBundleName and Resolve share InferInto, whose result may view the caller's buffer, so that
 * buffer must outlive it.
 */
#include "AOTBootstrap/bundles/BundleNameRules.h"

#include "AOTBootstrap/PlainFileName.h"

namespace aot {
namespace {

constexpr std::string_view kPrefix = "resprefab_";
constexpr std::string_view kUIBundle = "resprefab_ui";
constexpr std::string_view kNoticeBundle = "resprefab_ui_notice";
constexpr std::string_view kLoginBundle = "resprefab_ui_login";

// Writes "resprefab_" + `segment` into `out`.
void Prefixed(std::string_view segment, std::string& out) {
    out.clear();
    out.reserve(kPrefix.size() + segment.size());
    out.append(kPrefix).append(segment);
}

// "prefabs/hero/body" gives "resprefab_hero", and so does "prefabs/hero", because a missing second
// slash makes substr take the rest. A path without any slash skips the UI test: "ui_root_tips"
// gives "resprefab_ui_root_tips", but "ui_root_tips/x" gives the login bundle.
std::string_view InferInto(std::string_view path, std::string& out) {
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        Prefixed(path, out);
        return out;
    }
    std::string_view first = path.substr(0, slash);
    if (first == "prefabs") {
        std::string_view rest = path.substr(slash + 1);
        Prefixed(rest.substr(0, rest.find('/')), out);
        return out;
    }
    if (first.starts_with("ui_root"))
        return BundleNameRules::IsLoginUIPanel(first) ? kLoginBundle : kUIBundle;
    Prefixed(first, out);
    return out;
}

}  // namespace

std::optional<std::string> BundleNameRules::InferBundleName(std::string_view resourcesPath) {
    if (resourcesPath.empty())
        return std::nullopt;
    std::string out;
    // The copy is needed because the view may point into the local `out`.
    return std::string(InferInto(resourcesPath, out));
}

bool BundleNameRules::IsLoginUIPanel(std::string_view uiRootName) {
    return uiRootName == "ui_root_login" || uiRootName == "ui_root_tips" ||
           uiRootName == "ui_root_fade" || uiRootName == "ui_root_messagebox" ||
           uiRootName == "ui_root_notice";
}

std::optional<std::string_view> BundleNameRules::Resolve(std::string_view key,
                                                         const ResourcePathMap& mapping,
                                                         std::string& scratch) {
    std::optional<ResourcePathMap::Mapped> found = mapping.Find(key);
    return Resolve(key, found ? std::optional(found->bundle) : std::nullopt, scratch);
}

std::optional<std::string_view> BundleNameRules::Resolve(std::string_view key,
                                                         std::optional<std::string_view> mapped,
                                                         std::string& scratch) {
    if (mapped) {
        // Only these two bundles are redirected: "ui_root_login/panel" mapped to
        // "resprefab_ui_notice" resolves to the login bundle, while one mapped to "resprefab_hero"
        // stays there.
        if (*mapped == kUIBundle || *mapped == kNoticeBundle) {
            std::size_t slash = key.find('/');
            if (slash != std::string_view::npos && IsLoginUIPanel(key.substr(0, slash)))
                return kLoginBundle;
        }
        return mapped;
    }
    // Tested after the mapping, so a mapped bundle is returned even for an empty key.
    if (key.empty())
        return std::nullopt;
    return InferInto(key, scratch);
}

bool BundleNameRules::IsPlainBundleName(std::string_view bundleName) {
    return PlainFileName::Is(bundleName);
}

}  // namespace aot
