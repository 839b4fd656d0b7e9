// net::detail::PatchApplier: rebuilds a file from the installed copy it was made against (the
// base) and a zstd patch, into a staging file, and verifies the result's SHA-256.
//
// A patch is one zstd frame that references the base as a raw prefix. The base is mapped
// read-only and the output file is sized (its blocks reserved, so a full disk fails here and
// not as a fault on a page) and mapped shared, and one ZSTD_decompressDCtx decodes straight
// into it: no window buffer is allocated, so the memory of an apply is the decoder's context
// (well under 1 MiB) whatever the file's size. Before a byte is decoded the frame header is
// checked: exactly one frame, its content size the catalog's, its window at most 2^maxWindowLog
// bytes and no dictionary ID. Every failure throws PatchError naming the file; a refused or
// failed apply leaves the output file for the caller to remove. Files are reached through a
// FolderHandle, so no link below the persistent folder is followed. One thread at a time.
//
//   net::detail::PatchApplier applier;
//   applier.Apply(root, {.base = "AssetbundlesCache/x", .patch = "HotUpdateState/staging/p",
//                        .output = "HotUpdateState/staging/t.apply", .size = n, .sha256 = t});
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/FolderHandle.h"
#include "net/NetError.h"

namespace net::detail {

// A patch that cannot be applied: refused header, corrupt frame, a result that does not hash
// to the target, or a file that cannot be read, sized or mapped.
class PatchError : public NetError {
  public:
    using NetError::NetError;
};

class PatchApplier {
  public:
    // 2 GiB: covers base and target of any bundle a phone takes (zstd's own limit on 64 bits).
    static constexpr int kMaxWindowLog = 31;

    struct Paths {
        // Relative to the root.
        std::string_view base;
        std::string_view patch;
        std::string_view output;
        // The target's, from the catalog.
        std::uint64_t size = 0;
        std::string_view sha256;
        // Names the file in errors.
        std::string_view label;
    };

    explicit PatchApplier(int maxWindowLog = kMaxWindowLog);

    // Writes the target to `paths.output` and checks its SHA-256; the file is not synced
    // (Sync() does, before a rename makes it count). Throws PatchError.
    void Apply(const FolderHandle& root, const Paths& paths) const;
    // fsync of the output, so that it survives a power cut once renamed.
    static void Sync(const FolderHandle& root, std::string_view output);

    // The header checks alone, on a patch's bytes. Throws PatchError.
    static void CheckFrame(std::span<const std::uint8_t> patch, std::uint64_t targetSize,
                           int maxWindowLog, std::string_view label = "patch");

    // Implementation.
  private:
    int maxWindowLog_;
};

}  // namespace net::detail
