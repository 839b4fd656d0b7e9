// The metadata file list in both of its readings, and its name-to-path join: the names are
// the text's pieces and nothing else, and a joined path never leaves its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "AOTBootstrap/hotupdate/AOTFileList.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFolder = "/data/app/files/AOTMetadata";
constexpr std::string_view kPackageFolder = "jar:file:///data/app/base.apk!/assets/AOTMetadata";

std::string_view Body(std::string_view text) {
    return text.starts_with(kBom) ? text.substr(kBom.size()) : text;
}

// Normalising a path costs far more than the reader; the first names of an input get it.
constexpr std::size_t kNormalisedNames = 8;

void CheckJoin(std::string_view name, bool normalise) {
    for (std::string_view folder : {kFolder, kPackageFolder}) {
        const auto path = aot::AOTFileList::PathIn(folder, name);
        if (!path)
            continue;
        const std::string_view joined = *path;
        if (joined.size() != folder.size() + 1 + name.size() || !joined.starts_with(folder) ||
            joined[folder.size()] != '/' || !joined.ends_with(name))
            std::abort();
    }
    const auto path = aot::AOTFileList::PathIn(kFolder, name);
    if (!path || !normalise)
        return;
    const std::filesystem::path joined = std::filesystem::path(*path).lexically_normal();
    if (joined.parent_path() != kFolder || joined.filename() != std::string(name) ||
        path->find('\0') != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view body = Body(text);

    // Fetched: the names, end to end, are the text without its line ends.
    std::string expected;
    expected.reserve(body.size());
    for (char c : body)
        if (c != '\r' && c != '\n')
            expected += c;
    std::string joined;
    joined.reserve(body.size());
    const auto names = aot::AOTFileList::FromFetchedText(text);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty() || names[i].find_first_of("\r\n") != std::string::npos)
            std::abort();
        joined += names[i];
        CheckJoin(names[i], i < kNormalisedNames);
    }
    if (joined != expected)
        std::abort();

    // As a file: the lines, joined by LF, are the text with every line end an LF and the
    // last one dropped.
    expected.clear();
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
            continue;
        expected += body[i] == '\r' ? '\n' : body[i];
    }
    if (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    joined.clear();
    const auto lines = aot::AOTFileList::FromFileText(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find_first_of("\r\n") != std::string::npos)
            std::abort();
        if (i)
            joined += '\n';
        joined += lines[i];
        CheckJoin(lines[i], i < kNormalisedNames);
    }
    if (joined != expected)
        std::abort();
    CheckJoin(body, true);
    return 0;
}
