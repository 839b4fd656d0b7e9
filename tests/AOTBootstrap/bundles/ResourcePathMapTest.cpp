#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aot {
namespace {

TEST(ResourcePathMap, FindsEveryKeyAfterGrowingAndMissesStrangers) {
    ResourcePathMap map;
    for (int i = 0; i < 5000; ++i)
        map.Assign("path/" + std::to_string(i), "bundle_" + std::to_string(i % 7));
    ASSERT_EQ(map.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        auto found = map.Find("path/" + std::to_string(i));
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(*found, "bundle_" + std::to_string(i % 7));
    }
    EXPECT_FALSE(map.Find("path/5000"));
    EXPECT_FALSE(map.Find("Path/1"));  // case-sensitive
    EXPECT_FALSE(map.Find(""));
}

TEST(ResourcePathMap, AssignReplacesValueAndKeepsFirstInsertionOrder) {
    ResourcePathMap map;
    map.Assign("a", "long first value");
    map.Assign("b", "x");
    map.Assign("a", "short");
    map.Assign("b", "a much longer value than before");
    map.Assign("", "empty key is a key");
    EXPECT_EQ(*map.Find("a"), "short");
    EXPECT_EQ(*map.Find("b"), "a much longer value than before");
    EXPECT_EQ(*map.Find(""), "empty key is a key");
    std::vector<std::string> order;
    map.ForEach([&](std::string_view k, std::string_view v) { order.push_back(std::string(k)); });
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", ""}));
}

TEST(ResourcePathMap, KeysWithEmbeddedNulAndEqualPrefixesStayDistinct) {
    ResourcePathMap map;
    std::string withNul("abc\0def", 7);
    map.Assign(withNul, "1");
    map.Assign("abc", "2");
    map.Assign("abcdefgh", "3");
    map.Assign("abcdefgh1", "4");
    EXPECT_EQ(*map.Find(withNul), "1");
    EXPECT_EQ(*map.Find("abc"), "2");
    EXPECT_EQ(*map.Find("abcdefgh"), "3");
    EXPECT_EQ(*map.Find("abcdefgh1"), "4");
    EXPECT_FALSE(map.Find(std::string("abc\0", 4)));
}

TEST(ResourcePathMap, ClearEmptiesAndTheMapIsUsableAgain) {
    ResourcePathMap map;
    map.Reserve(100, 1000);
    map.Assign("k", "v");
    map.Clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.Find("k"));
    map.Assign("k", "w");
    EXPECT_EQ(*map.Find("k"), "w");
}

}  // namespace
}  // namespace aot
