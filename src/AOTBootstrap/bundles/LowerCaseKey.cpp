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

}  // namespace

LowerCaseKey::LowerCaseKey(std::string_view text) {
    char* out = inline_;
    if (text.size() > kInline) {
        heap_.resize(text.size());
        out = heap_.data();
    }
    const char* in = text.data();
    std::size_t n = text.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, in + i, 8);
        w = FoldWord(w);
        std::memcpy(out + i, &w, 8);
    }
    for (; i < n; ++i)
        out[i] = Fold(in[i]);
    view_ = std::string_view(out, n);
}

bool LowerCaseKey::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

}  // namespace aot
