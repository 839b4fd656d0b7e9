/*
 * Walks a folder tree into a sorted list of paths, which RelativeName can then turn into names
 * relative to that folder.
 */
#include "FilesUnder.h"

#include <algorithm>
#include <system_error>

#include "core/Error.h"

namespace pack {

std::vector<std::filesystem::path> FilesUnder(std::string_view folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root(folder);
    if (!fs::is_directory(root, error))
        throw core::IoError("'" + root.string() + "' is not a folder");
    std::vector<fs::path> files;
    // A failed step sets error and ends the walk; the throw below then reports it, so a partial
    // list is not returned.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error)
        throw core::IoError("cannot list '" + root.string() + "': " + error.message());
    std::sort(files.begin(), files.end());
    return files;
}

// Compares the paths as text, without the disk: "/out/pkg/a/b.txt" under "/out/pkg" gives
// "a/b.txt".
std::string RelativeName(const std::filesystem::path& file, std::string_view folder) {
    return file.lexically_relative(std::filesystem::path(folder)).generic_string();
}

}  // namespace pack
