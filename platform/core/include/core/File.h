// core::File, core::Directory, core::Path: the file system as the boot layer sees it.
//
// Plain local paths only. A text containing "://" names a location inside a package (an APK's
// streaming assets) that only web requests and bundle opens can read, so the existence tests
// are false for it. Thread-safe: no state.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReadLimits.h"

namespace core {

class File {
  public:
    // True for an existing regular file (symlinks followed); false for "://" locations.
    static bool Exists(std::string_view path);
    // The whole file. Throws IoError naming the path when it cannot be read or is not a
    // regular file (a folder, a device, a pipe).
    static std::vector<std::uint8_t> ReadAllBytes(std::string_view path);
    static std::string ReadAllText(std::string_view path);
    // Lines split at CR, LF or CR LF; a final line end adds no empty line. Throws IoError.
    static std::vector<std::string> ReadAllLines(std::string_view path);
    // The same, for a file of a kind with a limit: a file past it is not read (a warning
    // names the limit) and throws ReadLimitError, an IoError.
    static std::vector<std::uint8_t> ReadAllBytes(std::string_view path, const ReadLimit& limit);
    static std::string ReadAllText(std::string_view path, const ReadLimit& limit);
    static std::vector<std::string> ReadAllLines(std::string_view path, const ReadLimit& limit);
    // The same bytes and faults as ReadAllBytes with a limit, handed to `piece` as they are
    // read (each valid during its call) with the size the file stated when opened, so a
    // caller can put them where they will stay without a buffer of their own.
    static void ReadAllPieces(
        std::string_view path, const ReadLimit& limit,
        const std::function<void(std::span<const std::uint8_t>, std::uint64_t)>& piece);
    // Writes through a temporary file and a rename, so a failed write leaves no partial file
    // and a reader sees the old content or the new, whole. Thread-safe.
    static void WriteAllBytes(std::string_view path, std::string_view bytes);
};

class Directory {
  public:
    // True for an existing folder; false for "://" locations.
    static bool Exists(std::string_view path);
    // Creates the folder and its parents; throws IoError when that fails.
    static void CreateDirectories(std::string_view path);
};

class Path {
  public:
    // Joins with "/": Combine("a", "b") == "a/b"; a trailing "/" on the left is not doubled,
    // and an empty left side gives the right side.
    static std::string Combine(std::string_view left, std::string_view right);
    template <typename... Rest>
    static std::string Combine(std::string_view left, std::string_view right, Rest... rest) {
        return Combine(Combine(left, right), rest...);
    }
    // "dir/name.ext" -> "name"; "dir/archive.tar.gz" -> "archive.tar"; "dir/" -> "".
    static std::string GetFileNameWithoutExtension(std::string_view path);
    // "dir/name.ext" -> "name.ext".
    static std::string GetFileName(std::string_view path);
    // "dir/name.ext" -> "dir"; "name" -> "".
    static std::string GetDirectoryName(std::string_view path);
    // True when the text contains "://": a location inside a package (or any URL), which
    // only a web request or a bundle open reads; the file tests never find it.
    static bool HasScheme(std::string_view path) {
        return path.find("://") != std::string_view::npos;
    }
};

// Splits text into lines at CR, LF or CR LF; a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace core
