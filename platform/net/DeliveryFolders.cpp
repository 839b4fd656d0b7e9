#include "net/DeliveryFolders.h"

#include <algorithm>

#include "net/NetError.h"

namespace net {
namespace {

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

}  // namespace

bool DeliveryFolders::IsReleasePath(std::string_view path) const {
    auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view folder = path.substr(0, slash);
    return std::find(release.begin(), release.end(), folder) != release.end() &&
           IsPlainName(path.substr(slash + 1));
}

bool DeliveryFolders::IsCode(std::string_view path) const {
    for (const auto& folder : codeFolders) {
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
            return true;
    }
    return std::find(codeFiles.begin(), codeFiles.end(), path) != codeFiles.end();
}

void DeliveryFolders::Validate() const {
    if (state.empty())
        throw NetError("the delivery was given no folder for its own records");
    for (const auto& folder : release) {
        if (!IsPlainName(folder))
            throw NetError("release folder '" + folder + "' is not a plain folder name");
    }
    if (!IsPlainName(state))
        throw NetError("state folder '" + state + "' is not a plain folder name");
    if (std::find(release.begin(), release.end(), state) != release.end())
        throw NetError("state folder '" + state + "' is also a release folder");
}

}  // namespace net
