// pack::FilesUnder: every regular file below a folder, sorted, so a pack is the same from one
// run to the next. Throws core::IoError when `folder` is not a folder or cannot be listed.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace pack {

std::vector<std::filesystem::path> FilesUnder(std::string_view folder);

// `file` relative to `folder`, "/"-separated.
std::string RelativeName(const std::filesystem::path& file, std::string_view folder);

}  // namespace pack
