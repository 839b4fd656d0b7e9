// Hostile install journals through the journal's reader. One that parses names no path that
// leaves the persistent folder, since Complete() moves and deletes what it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "net/InstallJournal.h"

namespace {

// Judges the text alone and never touches the disk. An empty segment passes, since it steps
// nowhere: "a//b" is accepted, while "a/../b" fails at its second segment.
bool StaysInside(const std::string& path) {
    if (path.empty() || path.front() == '/')
        return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part == ".." || part == ".")
            return false;
        // The npos test ends the loop: npos + 1 wraps to 0, so substr would return the same last
        // segment forever.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const net::DeliveryFolders folders{.release = {"AssetbundlesCache", "HotUpdateDlls"},
                                              .codeFolders = {"HotUpdateDlls"},
                                              .state = "HotUpdateState"};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A core::Error is a refusal and counts as a good outcome. abort() throws nothing, so the
    // catch below cannot hide a path that failed the check.
    try {
        auto journal = net::detail::InstallJournal::Parse(text, folders);
        for (const auto& move : journal.moves)
            if (!StaysInside(move.from) || !StaysInside(move.to))
                std::abort();
        for (const auto& list : {journal.removals, journal.discard})
            for (const auto& path : list)
                if (!StaysInside(path))
                    std::abort();
    } catch (const core::Error&) {
    }
    return 0;
}
