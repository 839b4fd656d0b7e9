#include "AOTBootstrap/bundles/ResourcePathMap.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(ResourcePathMap, ViewsOfEarlierEntriesSurviveLaterInsertsAndRegrowth) {
    ResourcePathMap map;
    map.Assign("k1", "b1", "a1");
    auto first = map.Find("k1");
    ASSERT_TRUE(first);
    // Enough to fill several arena chunks and regrow the index many times.
    for (int i = 0; i < 20000; ++i)
        map.Assign("key" + std::to_string(i), "b" + std::to_string(i), "asset");
    EXPECT_EQ(first->bundle, "b1");
    EXPECT_EQ(first->assetPath, "a1");
    EXPECT_EQ(Bundle(map, "k1"), "b1");
}

// A record larger than any arena chunk gets one of its own; those after it still iterate. So
// does a bundle name larger than any block of names.
TEST(ResourcePathMap, KeysLargerThanAChunkAreStoredWhole) {
    ResourcePathMap map;
    const std::string huge(3u << 20, 'h');
    map.Assign("before", "b", "x");
    map.Assign(huge, "big", huge + ".prefab");
    map.Assign("after", "b", "y");
    const std::string hugeBundle(200u << 10, 'n');
    map.Assign("named huge", hugeBundle, "z");
    map.Assign("named after", "c", "w");
    EXPECT_EQ(Bundle(map, "named huge"), hugeBundle);
    EXPECT_EQ(Bundle(map, "named after"), "c");
    EXPECT_EQ(Bundle(map, "before"), "b");
    ASSERT_TRUE(map.Find(huge));
    EXPECT_EQ(map.Find(huge)->assetPath, huge + ".prefab");
    EXPECT_FALSE(map.Find(huge.substr(1)));
    std::vector<std::size_t> sizes;
    map.ForEach(
        [&](std::string_view k, std::string_view, std::string_view) { sizes.push_back(k.size()); });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{6, huge.size(), 5, 10, 11}));
}

// An asset path that holds its key stores the key once; every shape must read back exactly.
TEST(ResourcePathMap, KeysHeldByTheirAssetPathReadBackExactly) {
    const std::pair<const char*, const char*> kShapes[] = {
        {"ui/panel", "Assets/Res/ui/panel.prefab"},  // before the extension
        {"ui/panel", "ui/panel.prefab"},             // at the start
        {"ui/panel", "Assets/ui/panel"},             // at the end, no extension
        {"ui/panel", "ui/panel"},                    // the whole asset path
        {"a.b", "x/a.b.c"},                          // a dot inside the key
        {"ui/panel", "ui/Panel.prefab"},             // other case: stored apart
        {"ui/panel", "x/ui/panel/y.prefab"},         // elsewhere: stored apart
        {"longer key than asset", "short"},
        {"k", ""},
        {"", "Assets/x.prefab"},
    };
    ResourcePathMap map;
    for (auto [key, asset] : kShapes)
        map.Assign(std::string(key) + "#" + asset, "b", asset);
    for (auto [key, asset] : kShapes)
        map.Assign(key, "b", asset);  // each key again, the last shape winning
    for (auto [key, asset] : kShapes) {
        auto found = map.Find(std::string(key) + "#" + asset);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(found->assetPath, asset) << key;
    }
    EXPECT_EQ(map.Find("ui/panel")->assetPath, "x/ui/panel/y.prefab");
    EXPECT_EQ(map.Find("a.b")->assetPath, "x/a.b.c");
    EXPECT_EQ(map.Find("")->assetPath, "Assets/x.prefab");
    std::size_t visited = 0;
    bool exact = true;
    map.ForEach([&](std::string_view k, std::string_view, std::string_view a) {
        ++visited;
        auto found = map.Find(k);
        exact = exact && found && found->assetPath == a;
    });
    EXPECT_TRUE(exact);
    EXPECT_EQ(visited, map.size());

    // And the key is not stored twice: such a map holds less than one of unrelated paths.
    ResourcePathMap shared, apart;
    for (int i = 0; i < 20000; ++i) {
        const std::string key =
            "prefabs/group_" + std::to_string(i % 50) + "/item_" + std::to_string(i);
        shared.Assign(key, "b", "Assets/Res/" + key + ".prefab");
        apart.Assign(key, "b", "Assets/Res/" + std::string(key.size(), 'x') + ".prefab");
    }
    EXPECT_LT(shared.HeldBytes() * 10, apart.HeldBytes() * 7);
}

TEST(ResourcePathMap, AnEmptyMapHoldsNoMemory) {
    ResourcePathMap map;
    EXPECT_EQ(map.HeldBytes(), 0u);
    EXPECT_FALSE(map.Find(""));
    EXPECT_TRUE(map.DistinctBundles().empty());
    map.Assign("k", "v", "p");
    EXPECT_GT(map.HeldBytes(), 0u);
    map.Clear();
    EXPECT_EQ(map.HeldBytes(), 0u);
}

struct Assignment {
    const char* key;
    const char* bundle;
};
struct DistinctCase {
    const char* name;
    std::vector<Assignment> assignments;
    std::vector<std::string> distinct;
};

// The distinct names are those of the entries as they stand, ordered by each name's first
// entry, where a replaced value counts at its key's first place.
const DistinctCase kDistinct[] = {
    {"FirstOccurrenceOrder",
     {{"a", "B1"}, {"b", "B2"}, {"c", "B1"}, {"d", "B3"}},
     {"B1", "B2", "B3"}},
    {"ReplacedAwayNameDrops", {{"a", "B1"}, {"b", "B2"}, {"a", "B2"}}, {"B2"}},
    {"ReplacementTakesItsKeysPlace",
     {{"a", "B1"}, {"b", "B2"}, {"b", "B3"}, {"c", "B2"}},
     {"B1", "B3", "B2"}},
    {"NameKeepsALaterEntryWhenItsFirstIsReplaced",
     {{"a", "B1"}, {"b", "B2"}, {"c", "B1"}, {"a", "B3"}},
     {"B3", "B2", "B1"}},
    {"NameBackAfterLosingAllItsEntries",
     {{"a", "B1"}, {"b", "B2"}, {"a", "B2"}, {"c", "B1"}},
     {"B2", "B1"}},
    {"ReplacedTwice", {{"a", "B1"}, {"b", "B2"}, {"a", "B3"}, {"a", "B4"}}, {"B4", "B2"}},
    {"SameValueAgain", {{"a", "B1"}, {"b", "B2"}, {"a", "B1"}}, {"B1", "B2"}},
};

TEST(ResourcePathMap, DistinctBundlesFollowTheEntriesAsTheyStand) {
    for (const DistinctCase& c : kDistinct) {
        ResourcePathMap map;
        for (const Assignment& a : c.assignments)
            map.Assign(a.key, a.bundle, std::string("asset of ") + a.key);
        std::vector<std::string> got;
        for (std::string_view name : map.DistinctBundles())
            got.emplace_back(name);
        EXPECT_EQ(got, c.distinct) << c.name;
        // The same names as a walk over the entries finds.
        std::vector<std::string> walked;
        map.ForEach([&](std::string_view, std::string_view bundle, std::string_view) {
            if (std::find(walked.begin(), walked.end(), bundle) == walked.end())
                walked.emplace_back(bundle);
        });
        EXPECT_EQ(walked, c.distinct) << c.name;
    }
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

// Bundle names are first looked for among the recent ones by their ends and length only:
// names alike there but for their middle, taking turns, must still be told apart.
TEST(ResourcePathMap, BundleNamesAlikeButForTheirMiddleStayApart) {
    const std::string names[] = {"resprefab_hero_x_effects", "resprefab_hero_y_effects",
                                 "resprefab_hero_xx_effects"};
    ResourcePathMap map;
    for (int i = 0; i < 30; ++i)
        map.Assign("k" + std::to_string(i), names[i % 3], "a");
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(Bundle(map, "k" + std::to_string(i)), names[i % 3]) << i;
    const std::vector<std::string_view> distinct = map.DistinctBundles();
    EXPECT_EQ(std::vector<std::string>(distinct.begin(), distinct.end()),
              std::vector<std::string>(std::begin(names), std::end(names)));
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
