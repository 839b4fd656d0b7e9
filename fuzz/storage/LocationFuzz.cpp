// Web-request and bundle locations (plain, file://, jar:file://...!/entry): any text parses or
// is refused with a LocationError. A package entry never steps out of its package: no "..",
// no empty or "." segment, no leading "/". No NUL survives decoding, and a parsed location
// spelled again parses to the same place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/BundleLocation.h"

namespace {

void CheckEntry(std::string_view entry) {
    const std::string bounded = "/" + std::string(entry) + "/";
    if (entry.empty() || bounded.find("//") != std::string::npos ||
        bounded.find("/./") != std::string::npos || bounded.find("/../") != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    storage::BundleLocation location;
    try {
        location = storage::BundleLocation::Parse(text);
    } catch (const storage::LocationError&) {
        return 0;
    }
    if (location.file.empty() || location.file.find('\0') != std::string::npos ||
        location.entry.find('\0') != std::string::npos)
        std::abort();
    // The package's own spelling escapes what decoding gave; a file URL's and an entry's do not.
    auto hasPercent = [](const std::string& s) { return s.find('%') != std::string::npos; };
    if (location.inPackage()) {
        CheckEntry(location.entry);
        if (!hasPercent(location.entry)) {
            auto again = storage::BundleLocation::Parse(
                storage::BundleLocation::PackageLocation(location.file, location.entry));
            if (again.file != location.file || again.entry != location.entry)
                std::abort();
        }
    } else if (!hasPercent(location.file) && location.file.find("://") == std::string::npos) {
        auto again = storage::BundleLocation::Parse("file://" + location.file);
        if (again.file != location.file || again.inPackage())
            std::abort();
    }
    return 0;
}
