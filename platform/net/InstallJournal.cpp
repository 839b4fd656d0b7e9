#include "net/InstallJournal.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/File.h"
#include "net/DurableFile.h"
#include "net/NetError.h"

namespace net::detail {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool IsConfined(const std::string& relative) {
    if (relative.empty() || relative.front() == '/')
        return false;
    for (const auto& part : fs::path(relative)) {
        if (part == ".." || part == ".")
            return false;
    }
    return true;
}

std::string ParentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

void InstallJournal::Commit(const std::string& root, const DeliveryFolders& folders) const {
    json moveList = json::array();
    for (const auto& m : moves)
        moveList.push_back({{"from", m.from}, {"to", m.to}, {"keepExisting", m.keepExisting}});
    // The journal is the new release record plus its moves, so that one rename ends it.
    json doc = json::parse(target.ToJson());
    doc["moves"] = moveList;
    doc["removals"] = removals;
    doc["discard"] = discard;
    try {
        core::Directory::CreateDirectories(core::Path::Combine(root, folders.state));
        DurableFile::WriteAtomically(core::Path::Combine(root, folders.state, kJournalName),
                                     doc.dump());
    } catch (const core::Error& e) {
        throw InstallError("cannot write the install journal: " + e.message());
    }
}

void InstallJournal::Complete(const std::string& root, const DeliveryFolders& folders) const {
    std::set<std::string> touched;
    try {
        for (const auto& m : moves) {
            std::string from = core::Path::Combine(root, m.from);
            std::string to = core::Path::Combine(root, m.to);
            if (!Exists(from) || (m.keepExisting && Exists(to)))
                continue;
            core::Directory::CreateDirectories(ParentOf(to));
            DurableFile::Rename(from, to);
            touched.insert(ParentOf(from));
            touched.insert(ParentOf(to));
        }
        for (const auto& r : removals) {
            std::string path = core::Path::Combine(root, r);
            if (Exists(path) && ::unlink(path.c_str()) == 0)
                touched.insert(ParentOf(path));
        }
        for (const auto& folder : folders.release) {
            std::error_code error;
            std::string path = core::Path::Combine(root, folder);
            if (fs::is_directory(path, error) && fs::is_empty(path, error))
                fs::remove(path, error);
        }
        touched.insert(root);
        for (const auto& folder : touched) {
            if (core::Directory::Exists(folder))
                DurableFile::SyncFolder(folder);
        }
        std::string state = core::Path::Combine(root, folders.state);
        DurableFile::Rename(core::Path::Combine(state, kJournalName),
                            core::Path::Combine(state, kReleaseName));
        DurableFile::SyncFolder(state);
    } catch (const core::Error& e) {
        throw InstallError("install stopped part way (it completes at the next start): " +
                           e.message());
    }
    for (const auto& folder : discard) {
        std::error_code error;
        fs::remove_all(core::Path::Combine(root, folder), error);
    }
}

std::optional<InstallJournal> InstallJournal::Load(const std::string& root,
                                                   const DeliveryFolders& folders) {
    std::string path = core::Path::Combine(root, folders.state, kJournalName);
    if (!core::File::Exists(path))
        return std::nullopt;
    std::string text = core::File::ReadAllText(path);
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    InstallJournal journal;
    try {
        journal.target = ReleaseState::Parse(text, folders);
        for (const auto& m : doc.at("moves"))
            journal.moves.push_back({m.at("from").get<std::string>(), m.at("to").get<std::string>(),
                                     m.at("keepExisting").get<bool>()});
        journal.removals = doc.at("removals").get<std::vector<std::string>>();
        journal.discard = doc.at("discard").get<std::vector<std::string>>();
    } catch (const json::exception& e) {
        throw CatalogError(std::string("install journal is damaged: ") + e.what());
    }
    auto check = [](const std::string& p) {
        if (!IsConfined(p))
            throw CatalogError("install journal names '" + p + "' outside the persistent folder");
    };
    for (const auto& m : journal.moves) {
        check(m.from);
        check(m.to);
    }
    for (const auto& p : journal.removals)
        check(p);
    for (const auto& p : journal.discard)
        check(p);
    return journal;
}

}  // namespace net::detail
