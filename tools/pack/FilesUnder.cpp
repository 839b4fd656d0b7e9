#include <algorithm>
#include <system_error>

#include "PackCommand.h"

namespace pack {

std::vector<std::filesystem::path> FilesUnder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw core::IoError("'" + folder + "' is not a folder");
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error)
        throw core::IoError("cannot list '" + folder + "': " + error.message());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace pack
