// pipeline::PatchMaker: binary patches from one file to another as single zstd frames that
// take the base file as their referenced prefix (what `zstd --patch-from` makes), with long
// distance matching and a window that reaches from the end of the target back to the start
// of the base, and the target's size in the frame header.
//
// Such a frame decodes only with the same base as prefix and a decoder that accepts its
// window (WindowLog()). Owns one compression context (its tables are kept between patches);
// one owner, one thread. Run several makers to make patches side by side.
//
//   pipeline::PatchMaker maker;
//   if (auto patch = maker.Make("old/scenes_core", "new/scenes_core", limit)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct ZSTD_CCtx_s;

namespace pipeline {

class PatchMaker {
  public:
    // zstd's level; 3 is its command line's default.
    explicit PatchMaker(int level = 3);
    ~PatchMaker();
    PatchMaker(PatchMaker&&) noexcept;
    PatchMaker& operator=(PatchMaker&&) noexcept;

    // The patch from `base` to `target`, or nothing when it would be larger than `limit`
    // bytes (it stops there). Throws core::IoError for the files, core::FormatError when
    // zstd fails otherwise.
    std::optional<std::string> Make(std::string_view basePath, std::string_view targetPath,
                                    std::uint64_t limit);
    std::optional<std::string> Make(std::span<const std::uint8_t> base,
                                    std::span<const std::uint8_t> target, std::uint64_t limit);

    // The window a patch between files of these sizes declares (log2 of its bytes).
    static int WindowLog(std::uint64_t baseSize, std::uint64_t targetSize);

    // Implementation.
  private:
    struct Free {
        void operator()(ZSTD_CCtx_s* context) const;
    };
    std::unique_ptr<ZSTD_CCtx_s, Free> context_;
    int level_;
};

}  // namespace pipeline
