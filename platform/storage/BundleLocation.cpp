#include "storage/BundleLocation.h"

#include <vector>

namespace storage {
namespace {

constexpr std::string_view kFile = "file://";
constexpr std::string_view kJar = "jar:file://";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Drops empty and "." segments; refuses "..", which could step outside the package's folder.
std::string NormalizeEntry(std::string_view location, std::string_view entry) {
    std::string out;
    std::size_t start = 0;
    while (start <= entry.size()) {
        std::size_t end = entry.find('/', start);
        if (end == std::string_view::npos)
            end = entry.size();
        std::string_view segment = entry.substr(start, end - start);
        if (segment == "..")
            throw LocationError("location '" + std::string(location) +
                                "' steps out of its package with '..'");
        // "a//./b/" comes out as "a/b", and an entry without a real segment as "", which Parse
        // refuses.
        if (!segment.empty() && segment != ".") {
            if (!out.empty())
                out += '/';
            out += segment;
        }
        start = end + 1;
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A URL's path: "%XY" is the byte XY. A bad escape or an escaped NUL names nothing.
std::string PercentDecoded(std::string_view location, std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after the '%', so "a%4" is refused: i is 1, and i + 2
        // equals the size, 3.
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw LocationError("location '" + std::string(location) +
                                "' has a malformed percent escape");
        // "%2F" gives 2 << 4 | 15 = 47, a '/'. The result is not scanned again, so "%252F" becomes
        // "%2F" and stays so.
        char byte = char(high << 4 | low);
        if (byte == '\0')
            throw LocationError("a location may not contain a NUL byte");
        out += byte;
        i += 2;
    }
    return out;
}

}  // namespace

BundleLocation BundleLocation::Parse(std::string_view location) {
    if (location.find('\0') != std::string_view::npos)
        throw LocationError("a location may not contain a NUL byte");
    if (location.empty())
        throw LocationError("the location is empty");
    BundleLocation result;
    if (StartsWith(location, kJar)) {
        std::string_view rest = location.substr(kJar.size());
        // The split comes before the decoding, so an escaped '!' in the package path is no
        // separator: "/a%21/b.apk!/x" gives the file "/a!/b.apk" and the entry "x".
        std::size_t bang = rest.find("!/");
        if (bang == std::string_view::npos || bang == 0)
            throw LocationError("location '" + std::string(location) +
                                "' is not of the form jar:file://<package>!/<entry>");
        result.file = PercentDecoded(location, rest.substr(0, bang));
        // Decoding has to come before normalizing, so that "%2E%2E" is seen as ".." and refused.
        result.entry = NormalizeEntry(location, PercentDecoded(location, rest.substr(bang + 2)));
        if (result.entry.empty())
            throw LocationError("location '" + std::string(location) + "' names no entry");
        return result;
    }
    if (StartsWith(location, kFile)) {
        result.file = PercentDecoded(location, location.substr(kFile.size()));
        if (result.file.empty())
            throw LocationError("location '" + std::string(location) + "' names no file");
        return result;
    }
    // This check must follow the two accepted prefixes, which contain "://" themselves.
    if (std::size_t scheme = location.find("://"); scheme != std::string_view::npos)
        throw LocationError("location '" + std::string(location) + "' uses the scheme '" +
                            std::string(location.substr(0, scheme)) +
                            "', which is not local storage (only paths, file:// and jar:file://)");
    result.file = std::string(location);
    return result;
}

std::string BundleLocation::PackageLocation(std::string_view absoluteApk, std::string_view entry) {
    // The reverse of the decoding: '%' and '!' (the entry separator) stay literal.
    std::string apk;
    // Each character is replaced once, so the '%' of an inserted "%21" is not escaped again:
    // "/a!b%.apk" becomes "/a%21b%25.apk".
    for (char c : absoluteApk)
        apk += c == '%' ? std::string("%25") : c == '!' ? std::string("%21") : std::string(1, c);
    return std::string(kJar) + apk + "!/" + std::string(entry);
}

}  // namespace storage
