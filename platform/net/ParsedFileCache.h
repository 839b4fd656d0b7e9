// net::detail::ParsedFileCache<T>: a file's parsed form, read once per process and kept while
// the file stays the same file (device, inode, size, modification and change times), so a
// check that changes nothing parses no JSON. Writers in this process call Forget(); a write
// by another process shows as a new inode (every record is replaced by a rename). Any thread.
//
//   static ParsedFileCache<ReleaseState> records;
//   auto state = records.Get(FolderHandle(root), "HotUpdateState/release.json",
//                            [&](std::string_view text) { return Parse(text); });
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/File.h"
#include "net/FolderHandle.h"

namespace net::detail {

template <class T>
class ParsedFileCache {
  public:
    // None when the file at `relative` below `root` does not exist; otherwise its parsed
    // content, parsed afresh only when the file changed or `context` (what else the parse
    // depended on) differs. The file is reached without following a link (FolderHandle's
    // errors go through) and kept under its full path. What `parse` throws goes through, and
    // nothing is kept then.
    template <class Parse>
    std::optional<T> Get(const FolderHandle& root, std::string_view relative, Parse&& parse,
                         std::string_view context = {}) {
        auto fd = root.OpenFile(relative, O_RDONLY);
        struct stat st {};
        if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        std::string path = root.PathOf(relative);
        Identity identity = IdentityOf(st);
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(path);
            if (it != entries_.end() && it->second.identity == identity &&
                it->second.context == context)
                return it->second.value;
        }
        const std::string text = FolderHandle::ReadRest(*fd, path);
        T value = parse(std::string_view(text));
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(path, Entry{identity, std::string(context), value});
        return value;
    }

    void Forget(const std::string& path) {
        std::lock_guard lock(mutex_);
        entries_.erase(path);
    }

    // Implementation.
  private:
    using Identity = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;
    static Identity IdentityOf(const struct stat& st) {
        return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    }
    struct Entry {
        Identity identity;
        std::string context;
        T value;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace net::detail
