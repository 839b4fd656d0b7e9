#include "net/InstallJournal.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/NetError.h"

namespace net::detail {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compares whole path components, so "a/../b" and "./a" are refused while "a..b" passes. Absolute
// and empty paths are refused too. The test is on the text alone and does not look at the disk.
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
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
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
        // A link on any path refuses the install now, while nothing has moved.
        FolderHandle persistent(root);
        for (const auto& m : moves) {
            persistent.KindOf(m.from);
            persistent.KindOf(m.to);
        }
        for (const auto& path : removals)
            persistent.KindOf(path);
        for (const auto& path : discard)
            persistent.KindOf(path);
        DurableFile::WriteAtomically(root, folders.state + "/" + kJournalName, doc.dump());
    } catch (const core::Error& e) {
        throw InstallError("cannot write the install journal: " + e.message());
    }
}

void InstallJournal::Complete(const std::string& root, const DeliveryFolders& folders) const {
    std::set<std::string> touched;
    std::optional<FolderHandle> persistent;
    try {
        persistent.emplace(root);
        for (const auto& m : moves) {
            if (!persistent->Exists(m.from) || (m.keepExisting && persistent->Exists(m.to)))
                continue;
            persistent->MakeFolders(ParentOf(m.to));
            persistent->Rename(m.from, m.to);
            touched.insert(ParentOf(m.from));
            touched.insert(ParentOf(m.to));
        }
        for (const auto& r : removals) {
            if (persistent->KindOf(r) == FolderHandle::Kind::File && persistent->RemoveFile(r))
                touched.insert(ParentOf(r));
        }
        for (const auto& folder : folders.release)
            persistent->RemoveEmptyFolder(folder);
        touched.insert(std::string());
        for (const auto& folder : touched) {
            if (persistent->KindOf(folder) == FolderHandle::Kind::Folder)
                persistent->Sync(folder);
        }
        persistent->Rename(folders.state + "/" + kJournalName, folders.state + "/" + kReleaseName);
        persistent->Sync(folders.state);
    } catch (const core::Error& e) {
        throw InstallError("install stopped part way (it completes at the next start): " +
                           e.message());
    }
    for (const auto& folder : discard) {
        try {
            persistent->RemoveTree(folder);
        } catch (const core::Error&) {
            // Left for the next install's discard; it holds no part of the release.
        }
    }
}

InstallJournal InstallJournal::Parse(std::string_view text, const DeliveryFolders& folders) {
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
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

std::optional<InstallJournal> InstallJournal::Load(const std::string& root,
                                                   const DeliveryFolders& folders) {
    std::optional<std::string> text;
    try {
        text = FolderHandle(root).ReadFile(folders.state + "/" + kJournalName);
    } catch (const core::Error& e) {
        throw InstallError("cannot read the install journal: " + e.message());
    }
    if (!text)
        return std::nullopt;
    return Parse(*text, folders);
}

}  // namespace net::detail
