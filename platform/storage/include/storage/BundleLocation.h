// storage::BundleLocation: where a bundle, a streaming asset or a package file lives.
//
// Three spellings are understood: a plain path ("/data/x/AssetbundlesCache/scenes_core"), a
// file URL ("file:///data/x/file.txt") and an entry inside a package
// ("jar:file:///data/app.apk!/assets/AssetbundlesCache/scenes_core"). Every other scheme is
// refused: the engine reads local storage only. The two URL forms are percent-decoded
// ("file:///a%20b" is the file "/a b"); a plain path is taken as it is. Parsing is pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/Error.h"

namespace storage {

// A location text that names nothing this engine can read (another scheme, a malformed
// package location, a NUL byte).
class LocationError : public core::Error {
  public:
    using core::Error::Error;
};

struct BundleLocation {
    // Plain file: `file` is the path. Package entry: `file` is the package, `entry` the
    // entry's name inside it (no leading "/", no "." or ".." segments).
    std::string file;
    std::string entry;
    bool inPackage() const { return !entry.empty(); }

    // Throws LocationError naming the text and the fault.
    static BundleLocation Parse(std::string_view location);
    // The streaming-assets location of a package file: "jar:file://<abs apk>!/assets".
    static std::string PackageLocation(std::string_view absoluteApk, std::string_view entry);
};

}  // namespace storage
