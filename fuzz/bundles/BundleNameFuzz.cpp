// Bundle-name rules on any key and mapped name (the input split at its first NUL): inference
// and resolution agree, always give a "resprefab_" name, and a name passed as plain stays a
// single entry of the bundle folder once joined to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "AOTBootstrap/bundles/BundleNameRules.h"

namespace {

void CheckPlain(std::string_view name) {
    if (!aot::BundleNameRules::IsPlainBundleName(name))
        return;
    const std::filesystem::path folder("/data/app/files/AssetbundlesCache");
    const std::filesystem::path joined = (folder / std::string(name)).lexically_normal();
    if (joined.parent_path() != folder || joined.filename() != std::string(name))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view key = input.substr(0, nul);
    const std::optional<std::string_view> mapped =
        nul == std::string_view::npos ? std::nullopt : std::optional(input.substr(nul + 1));

    const std::optional<std::string> inferred = aot::BundleNameRules::InferBundleName(key);
    if (inferred.has_value() == key.empty() || (inferred && !inferred->starts_with("resprefab_")))
        std::abort();
    std::string scratch;
    const auto unmapped = aot::BundleNameRules::Resolve(key, std::nullopt, scratch);
    if (unmapped.has_value() != inferred.has_value() || (unmapped && *unmapped != *inferred))
        std::abort();
    if (mapped) {
        const auto resolved = aot::BundleNameRules::Resolve(key, mapped, scratch);
        if (!resolved || (*resolved != *mapped && *resolved != "resprefab_ui_login"))
            std::abort();
        CheckPlain(*mapped);
    }
    CheckPlain(key);
    if (inferred)
        CheckPlain(*inferred);
    return 0;
}
