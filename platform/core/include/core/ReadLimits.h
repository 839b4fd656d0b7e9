// core::ReadLimit, core::ReadLimits: the most bytes the boot reads for each kind of file.
//
// A package is outside input: a small deflated entry may expand to gigabytes. Every read of
// a boot file names the limit that fits its kind; the readers check it against the declared
// size before they inflate or allocate, and enforce it while inflating (a declared size may
// lie). Past a limit, the reader warns naming the limit and the read fails as an unreadable
// file would, so the caller's own outcome for that file stays what it was. aot-pack's check
// and release use the same table, so a package they accept reads here. Pure data;
// thread-safe, except SetOverLimitWarning (set it once, before reads start).
//
//   auto bytes = core::File::ReadAllBytes(path, core::ReadLimits::kMapping);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/Error.h"

namespace core {

struct ReadLimit {
    std::string_view name;  // "mapping limit"
    std::uint64_t bytes;

    // "the mapping limit of 64 MiB"
    std::string Describe() const;
};

namespace ReadLimits {
// Resource mapping: 100,000 entries take about 8 MB, so 64 MiB leaves ample room.
inline constexpr ReadLimit kMapping{"mapping limit", 64ull << 20};
// The list of metadata image names: a few hundred short names.
inline constexpr ReadLimit kFileList{"file list limit", 1ull << 20};
inline constexpr ReadLimit kMetadataImage{"metadata image limit", 64ull << 20};
inline constexpr ReadLimit kModuleImage{"module image limit", 256ull << 20};
inline constexpr ReadLimit kModuleSymbols{"module symbols limit", 512ull << 20};
// The built-in scene list: one path a line.
inline constexpr ReadLimit kSceneList{"scene list limit", 1ull << 20};
// A hot-update release catalog: about 150 bytes a file, so some 50,000 files fit.
inline constexpr ReadLimit kCatalog{"catalog limit", 8ull << 20};
// Anything else a web request reads.
inline constexpr ReadLimit kOther{"read limit", 1ull << 30};
// A plain whole-file read: only what the address space allows.
inline constexpr ReadLimit kWhole{"file size limit", ~0ull >> 1};
}  // namespace ReadLimits

// A read refused because the file is, or inflates to, more than its limit.
class ReadLimitError : public IoError {
  public:
    using IoError::IoError;
};

// The warning a reader gives past a limit, naming `what` (a file or location) and the limit.
// Goes to the sink the engine installs (its log), else to stderr.
void WarnOverLimit(std::string_view what, const ReadLimit& limit, std::uint64_t bytes);
void SetOverLimitWarning(std::function<void(std::string_view)> sink);
// "'what' holds N bytes, more than the mapping limit of 64 MiB"
std::string OverLimitText(std::string_view what, const ReadLimit& limit, std::uint64_t bytes);

}  // namespace core
