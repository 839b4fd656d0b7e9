#include "AOTBootstrap/bundles/LowerCaseKey.h"

#include <gtest/gtest.h>

#include <string>

namespace aot {
namespace {

// The word-at-a-time fold must agree with the byte rule for every byte value at every offset
// of a word, in short (inline) and long (heap) keys.
TEST(LowerCaseKey, FoldsExactlyTheAsciiCapitalsAtEveryPosition) {
    for (std::size_t length :
         {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{19}, std::size_t{300}}) {
        for (int value = 0; value < 256; ++value) {
            for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
                std::string text(length, 'Q');
                text[at] = static_cast<char>(value);
                std::string expected(length, 'q');
                expected[at] = LowerCaseKey::Fold(static_cast<char>(value));
                ASSERT_EQ(LowerCaseKey(text).view(), expected)
                    << "length " << length << ", byte " << value << " at " << at;
            }
        }
    }
    EXPECT_EQ(LowerCaseKey::Fold('@'), '@');
    EXPECT_EQ(LowerCaseKey::Fold('['), '[');
    EXPECT_EQ(LowerCaseKey::Fold('A'), 'a');
    EXPECT_EQ(LowerCaseKey::Fold('Z'), 'z');
    EXPECT_EQ(LowerCaseKey::Fold('\xC3'), '\xC3');
}

}  // namespace
}  // namespace aot
