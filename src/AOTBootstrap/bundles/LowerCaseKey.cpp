#include "AOTBootstrap/bundles/LowerCaseKey.h"

#include <cstdint>
#include <cstring>

namespace aot {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes at once: each byte in 'A'..'Z' gets its 0x20 bit; bytes with the high bit set
// (UTF-8 sequences) are left alone.
std::uint64_t FoldWord(std::uint64_t w) {
    std::uint64_t low7 = w & ~kHighBits;
    std::uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;
    std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    std::uint64_t upper = (atLeastA ^ aboveZ) & ~w & kHighBits;
    return w | (upper >> 2);
}

void FoldEight(char* out, const char* in) {
    std::uint64_t w;
    std::memcpy(&w, in, 8);
    w = FoldWord(w);
    std::memcpy(out, &w, 8);
}

void FoldFour(char* out, const char* in) {
    std::uint32_t w;
    std::memcpy(&w, in, 4);
    w = static_cast<std::uint32_t>(FoldWord(w));
    std::memcpy(out, &w, 4);
}

}  // namespace

LowerCaseKey::LowerCaseKey(std::string_view text) {
    char* out = inline_;
    const std::size_t n = text.size();
    if (n > kInline) {
        heap_.resize(n);
        out = heap_.data();
    }
    const char* in = text.data();
    // The last word overlaps the one before it rather than being finished byte by byte:
    // folding is per byte, so a byte folded twice comes out the same, and a key's length
    // then costs no loop of its own.
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            FoldEight(out + i, in + i);
        FoldEight(out + n - 8, in + n - 8);
    } else if (n >= 4) {
        FoldFour(out, in);
        FoldFour(out + n - 4, in + n - 4);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = Fold(in[i]);
    }
    view_ = std::string_view(out, n);
}

}  // namespace aot
