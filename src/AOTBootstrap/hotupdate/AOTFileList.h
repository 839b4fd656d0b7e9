// aot::AOTFileList: the metadata image names that "filelist.txt" lists, and the file each
// names in the image folder.
//
// The list is UTF-8 text, one name a line, lines ended by CR, LF or CR LF, with no comments
// and no trimming; a byte-order mark before the first name is not part of it. Fetched by a
// web request, empty lines vanish; read as a file, they stay as empty names (which then name
// nothing). Only a plain name (PlainFileName) becomes a path: a list cannot reach outside its
// folder. Pure functions; thread-safe.
//
//   auto names = aot::AOTFileList::FromFileText("aot_core.dll.bytes\n../../etc/passwd\n");
//   aot::AOTFileList::PathIn("/pkg/assets/AOTMetadata", names[1]);   // none
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aot {

class AOTFileList {
  public:
    // Split at every CR and LF, empty pieces dropped.
    static std::vector<std::string> FromFetchedText(std::string_view text);
    // Its lines, empty ones kept; a final line end adds no empty name.
    static std::vector<std::string> FromFileText(std::string_view text);
    // `folder` joined with `name`, for a plain name only.
    static std::optional<std::string> PathIn(std::string_view folder, std::string_view name);
};

}  // namespace aot
