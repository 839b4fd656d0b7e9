#include "engine/BundleLocation.h"

#include <vector>

namespace engine {
namespace {

constexpr std::string_view kFile = "file://";
constexpr std::string_view kJar = "jar:file://";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Drops empty and "." segments; refuses "..", which could step outside the package's folder.
std::string NormalizeEntry(std::string_view location, std::string_view entry) {
    std::string out;
    std::size_t start = 0;
    // The bound includes entry.size(), so an empty entry or a trailing slash yields one last empty
    // segment, which is dropped: "a//./b/" becomes "a/b".
    while (start <= entry.size()) {
        std::size_t end = entry.find('/', start);
        if (end == std::string_view::npos)
            end = entry.size();
        std::string_view segment = entry.substr(start, end - start);
        if (segment == "..")
            throw LocationError("location '" + std::string(location) +
                                "' steps out of its package with '..'");
        if (!segment.empty() && segment != ".") {
            if (!out.empty())
                out += '/';
            out += segment;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

BundleLocation BundleLocation::Parse(std::string_view location) {
    // Tested first, because a path used as a C string would end at the NUL and name another file
    // than the one checked.
    if (location.find('\0') != std::string_view::npos)
        throw LocationError("a location may not contain a NUL byte");
    if (location.empty())
        throw LocationError("the location is empty");
    BundleLocation result;
    if (StartsWith(location, kJar)) {
        std::string_view rest = location.substr(kJar.size());
        std::size_t bang = rest.find("!/");
        if (bang == std::string_view::npos || bang == 0)
            throw LocationError("location '" + std::string(location) +
                                "' is not of the form jar:file://<package>!/<entry>");
        result.file = std::string(rest.substr(0, bang));
        result.entry = NormalizeEntry(location, rest.substr(bang + 2));
        // Also catches entries such as "/" or "./", which normalise to nothing.
        if (result.entry.empty())
            throw LocationError("location '" + std::string(location) + "' names no entry");
        return result;
    }
    if (StartsWith(location, kFile)) {
        result.file = std::string(location.substr(kFile.size()));
        if (result.file.empty())
            throw LocationError("location '" + std::string(location) + "' names no file");
        return result;
    }
    // Looks for "://" at any position, so a plain path that contains it is refused too.
    if (std::size_t scheme = location.find("://"); scheme != std::string_view::npos)
        throw LocationError("location '" + std::string(location) + "' uses the scheme '" +
                            std::string(location.substr(0, scheme)) +
                            "', which is not local storage (only paths, file:// and jar:file://)");
    result.file = std::string(location);
    return result;
}

// Joins the parts unchecked; the entry is normalised only when Parse reads the result.
std::string BundleLocation::PackageLocation(std::string_view absoluteApk, std::string_view entry) {
    return std::string(kJar) + std::string(absoluteApk) + "!/" + std::string(entry);
}

}  // namespace engine
