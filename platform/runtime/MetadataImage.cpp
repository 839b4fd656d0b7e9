#include "runtime/MetadataImage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/RuntimeError.h"
#include "runtime/Sha256.h"

namespace runtime {
namespace {

constexpr char kMagic[8] = {'A', 'O', 'T', 'M', 'E', 'T', 'A', '\0'};

// A cursor over the input: each read goes through Take, which checks the bounds and moves on.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> Take(std::size_t count) {
        // at_ never exceeds the size, so this subtraction cannot wrap, whereas at_ + count could.
        if (count > bytes_.size() - at_)
            throw BadImageError("truncated metadata image: needs " + std::to_string(count) +
                                " bytes at offset " + std::to_string(at_) + " of " +
                                std::to_string(bytes_.size()));
        auto out = bytes_.subspan(at_, count);
        at_ += count;
        return out;
    }
    std::uint32_t U32() {
        auto b = Take(4);
        // Least significant byte first, whatever the machine: bytes 1, 2, 0, 0 give 1 + 2 * 256 =
        // 513.
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    }
    std::string String() {
        // Take checks the length before the string is allocated, so a huge length throws instead
        // of reserving memory.
        auto b = Take(U32());
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    std::size_t left() const { return bytes_.size() - at_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

MetadataImage::Digest MetadataImage::DigestOf(const std::vector<std::string>& sortedSymbols) {
    Sha256 hash;
    static constexpr std::uint8_t kNewline = '\n';
    for (const auto& s : sortedSymbols) {
        hash.Add(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
        hash.Add(std::span(&kNewline, 1));
    }
    return hash.Finish();
}

MetadataImage MetadataImage::ForModule(std::string moduleName, std::vector<std::string> symbols) {
    // unique drops only neighbouring repeats, so the sort must come first. Together they give the
    // strictly ascending list Parse requires.
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    MetadataImage image;
    image.moduleName = std::move(moduleName);
    // Must precede the move below, which empties symbols.
    image.digest = DigestOf(symbols);
    image.symbols = std::move(symbols);
    return image;
}

MetadataImage MetadataImage::Parse(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    // Take throws on input shorter than the magic, so the comparison always has its eight bytes.
    if (std::memcmp(r.Take(sizeof kMagic).data(), kMagic, sizeof kMagic) != 0)
        throw BadImageError("not a metadata image: bad magic");
    if (auto version = r.U32(); version != kFormatVersion)
        throw BadImageError("metadata image format version " + std::to_string(version) +
                            " is not supported");
    MetadataImage image;
    image.moduleName = r.String();
    if (image.moduleName.empty())
        throw BadImageError("metadata image names no module");
    auto digest = r.Take(image.digest.size());
    std::copy(digest.begin(), digest.end(), image.digest.begin());
    const std::uint32_t count = r.U32();
    // Each symbol takes at least its length field: a count beyond that is a lie.
    if (count > r.left() / 4)
        throw BadImageError("metadata image claims " + std::to_string(count) + " symbols in " +
                            std::to_string(r.left()) + " bytes");
    // The check above keeps this reservation in proportion to the input: with 40 bytes left, a
    // count of 10 passes and 11 is refused.
    image.symbols.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        image.symbols.push_back(r.String());
        // Strictly less, so a repeated symbol is refused as well as one out of order.
        if (i > 0 && !(image.symbols[i - 1] < image.symbols[i]))
            throw BadImageError("metadata image symbols are not sorted");
    }
    if (r.left() != 0)
        throw BadImageError("metadata image has " + std::to_string(r.left()) +
                            " stray bytes at its end");
    if (DigestOf(image.symbols) != image.digest)
        throw BadImageError("metadata image digest does not match its symbol list");
    return image;
}

// Digest and symbols are written as they stand. After a change to symbols the digest must be
// computed anew, or Parse will refuse the result.
std::vector<std::uint8_t> MetadataImage::Serialize() const {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    PutU32(out, kFormatVersion);
    PutU32(out, static_cast<std::uint32_t>(moduleName.size()));
    out.insert(out.end(), moduleName.begin(), moduleName.end());
    out.insert(out.end(), digest.begin(), digest.end());
    PutU32(out, static_cast<std::uint32_t>(symbols.size()));
    for (const auto& s : symbols) {
        PutU32(out, static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

}  // namespace runtime
