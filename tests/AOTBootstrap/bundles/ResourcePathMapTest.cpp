#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace aot {
namespace {

std::string Bundle(const ResourcePathMap& map, std::string_view key) {
    auto found = map.Find(key);
    return found ? std::string(found->bundle) : "<none>";
}

TEST(ResourcePathMap, FindsEveryKeyAfterGrowingAndMissesStrangers) {
    ResourcePathMap map;
    for (int i = 0; i < 5000; ++i) {
        map.Assign("path/" + std::to_string(i), "bundle_" + std::to_string(i % 7),
                   "asset_" + std::to_string(i));
    }
    ASSERT_EQ(map.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        auto found = map.Find("path/" + std::to_string(i));
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->bundle, "bundle_" + std::to_string(i % 7));
        EXPECT_EQ(found->assetPath, "asset_" + std::to_string(i));
    }
    EXPECT_FALSE(map.Find("path/5000"));
    EXPECT_FALSE(map.Find("Path/1"));  // case-sensitive
    EXPECT_FALSE(map.Find(""));
}

// Past a hundred thousand keys the table outgrows the heap's small blocks and comes from the
// kernel in whole pages: it must still grow on time (a full one never ends a probe), and keys
// too long to sit in their bucket must be found and visited in order like short ones.
TEST(ResourcePathMap, LargeMapsStillGrowAndIterateInInsertionOrder) {
    ResourcePathMap map;
    constexpr int kKeys = 140000;
    auto keyOf = [](int i) { return std::string(1 + i % 90, 'k') + std::to_string(i); };
    for (int i = 0; i < kKeys; ++i)
        map.Assign(keyOf(i), "b" + std::to_string(i % 13), "a" + std::to_string(i));
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kKeys));
    int next = 0;
    bool inOrder = true;
    map.ForEach([&](std::string_view k, std::string_view b, std::string_view a) {
        inOrder = inOrder && k == keyOf(next) && a == "a" + std::to_string(next) &&
                  b == "b" + std::to_string(next % 13);
        ++next;
    });
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, kKeys);
    for (int i = 0; i < kKeys; i += 997)
        EXPECT_EQ(Bundle(map, keyOf(i)), "b" + std::to_string(i % 13)) << i;
    EXPECT_FALSE(map.Find("k" + std::to_string(kKeys)));
}

TEST(ResourcePathMap, AssignReplacesBothValuesAndKeepsFirstInsertionOrder) {
    ResourcePathMap map;
    map.Assign("a", "long first value", "first asset");
    map.Assign("b", "x", "y");
    map.Assign("a", "short", "");
    map.Assign("b", "a much longer value than before", "z");
    map.Assign("", "empty key is a key", "e");
    EXPECT_EQ(Bundle(map, "a"), "short");
    EXPECT_EQ(map.Find("a")->assetPath, "");
    EXPECT_EQ(Bundle(map, "b"), "a much longer value than before");
    EXPECT_EQ(Bundle(map, ""), "empty key is a key");
    std::vector<std::string> order;
    map.ForEach([&](std::string_view k, std::string_view, std::string_view) {
        order.push_back(std::string(k));
    });
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", ""}));
}

TEST(ResourcePathMap, ViewsOfEarlierEntriesSurviveLaterInsertsAndAdoptions) {
    ResourcePathMap map;
    std::string_view text = map.Adopt("k1b1a1");
    map.AssignAdopted(text.substr(0, 2), ResourcePathMap::HashKey("k1"), text.substr(2, 2),
                      text.substr(4, 2));
    auto first = map.Find("k1");
    ASSERT_TRUE(first);
    // A short text lives inside its string object: it must not move when the list grows.
    for (int i = 0; i < 200; ++i)
        map.Assign("key" + std::to_string(i), "b", "a");
    EXPECT_EQ(first->bundle, "b1");
    EXPECT_EQ(first->assetPath, "a1");
    EXPECT_EQ(Bundle(map, "k1"), "b1");
}

TEST(ResourcePathMap, AdoptedValuesBeforeTheirKeyAreRefused) {
    ResourcePathMap map;
    std::string_view text = map.Adopt("bundle|key|asset");
    EXPECT_THROW(map.AssignAdopted(text.substr(7, 3), ResourcePathMap::HashKey("key"),
                                   text.substr(0, 6), text.substr(11)),
                 std::invalid_argument);
    EXPECT_TRUE(map.empty());
}

TEST(ResourcePathMap, KeysWithEmbeddedNulAndEqualPrefixesStayDistinct) {
    ResourcePathMap map;
    std::string withNul("abc\0def", 7);
    map.Assign(withNul, "1", "");
    map.Assign("abc", "2", "");
    map.Assign("abcdefgh", "3", "");
    map.Assign("abcdefgh1", "4", "");
    EXPECT_EQ(Bundle(map, withNul), "1");
    EXPECT_EQ(Bundle(map, "abc"), "2");
    EXPECT_EQ(Bundle(map, "abcdefgh"), "3");
    EXPECT_EQ(Bundle(map, "abcdefgh1"), "4");
    EXPECT_FALSE(map.Find(std::string("abc\0", 4)));

    // Long keys that differ only near their end, or only near their start.
    const std::string stem(40, 'k');
    std::string lateDiff = stem, earlyDiff = stem;
    lateDiff[37] = 'x';
    earlyDiff[3] = 'x';
    map.Assign(stem, "5", "");
    map.Assign(lateDiff, "6", "");
    EXPECT_EQ(Bundle(map, stem), "5");
    EXPECT_EQ(Bundle(map, lateDiff), "6");
    EXPECT_FALSE(map.Find(earlyDiff));
    EXPECT_FALSE(map.Find(stem.substr(0, 39)));
}

TEST(ResourcePathMap, ClearEmptiesAndTheMapIsUsableAgain) {
    ResourcePathMap map;
    map.Reserve(100);
    map.Assign("k", "v", "p");
    map.Clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.Find("k"));
    map.Assign("k", "w", "q");
    EXPECT_EQ(Bundle(map, "k"), "w");
}

}  // namespace
}  // namespace aot
