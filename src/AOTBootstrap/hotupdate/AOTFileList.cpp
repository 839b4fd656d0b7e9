/*
 * Turns fetched or stored text into file names and joins a name to a folder. Both readers first
 * drop a byte-order mark, which would otherwise become part of the first name.
 */
#include "AOTBootstrap/hotupdate/AOTFileList.h"

#include "AOTBootstrap/PlainFileName.h"
#include "core/File.h"

namespace aot {
namespace {

// Some editors put a byte-order mark before the first name.
std::string_view WithoutByteOrderMark(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    return text;
}

}  // namespace

std::vector<std::string> AOTFileList::FromFetchedText(std::string_view text) {
    text = WithoutByteOrderMark(text);
    std::vector<std::string> names;
    std::size_t start = 0;
    // The extra step at the end closes a last line without a line break. In "a\r\nb" the empty
    // piece between CR and LF is skipped, giving "a" and "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            if (i > start)
                names.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return names;
}

std::vector<std::string> AOTFileList::FromFileText(std::string_view text) {
    return core::SplitLines(WithoutByteOrderMark(text));
}

std::optional<std::string> AOTFileList::PathIn(std::string_view folder, std::string_view name) {
    // Checked before joining, so a rejected name yields no path.
    if (!PlainFileName::Is(name))
        return std::nullopt;
    return core::Path::Combine(folder, name);
}

}  // namespace aot
