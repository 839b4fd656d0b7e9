/*
 * Checks how mapping text of "key|bundle|asset path" lines becomes entries of a ResourcePathMap.
 * Each test hands text to MappingFile::Parse and compares the returned count of accepted lines
 * with what the map then holds, read through Find or ForEach. The two can differ, since a repeated
 * key is counted again but keeps one entry. A table of small texts covers line ends, trimming and
 * comments, and single tests cover repeated parsing, memory use and odd bytes.
 */
#include "AOTBootstrap/bundles/MappingFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aot {
namespace {

struct Entry {
    const char* key;
    const char* bundle;
    const char* assetPath;
};

struct FormatCase {
    const char* name;
    std::string text;
    std::size_t accepted;
    std::vector<Entry> entries;  // every key of both maps, in insertion order
};

const FormatCase kFormat[] = {
    {"LfCrLfAndCrEndingsAndBlankLines",
     "a|b1|p1\r\nb|b2|p2\n\n\rc|b3|p3\r\r\n",
     3,
     {{"a", "b1", "p1"}, {"b", "b2", "p2"}, {"c", "b3", "p3"}}},
    {"NoLineEndAtAll", "only|bundle|asset", 1, {{"only", "bundle", "asset"}}},
    {"HashFirstIsCommentEvenWithFields", "#x|y|z\nk|v|w", 1, {{"k", "v", "w"}}},
    {"BlankThenHashIsNotAComment", "  #x | y | z", 1, {{"#x", "y", "z"}}},
    {"FourFieldsTrimmedFourthIgnored",
     " ui/panel \t|  resprefab_ui |\tAssets/Panel.prefab  | extra | more",
     1,
     {{"ui/panel", "resprefab_ui", "Assets/Panel.prefab"}}},
    {"TwoFieldsIgnoredEmptyFieldsKept", "a|b\n||\nk||", 2, {{"", "", ""}, {"k", "", ""}}},
    {"LaterLineReplacesAndBothCount",
     "k|first|one\nj|b|p\nk|second|two",
     3,
     {{"k", "second", "two"}, {"j", "b", "p"}}},
    {"KeyCaseIsKept", "UI/Panel|b|p", 1, {{"UI/Panel", "b", "p"}}},
    {"LeadingByteOrderMarkIsNotPartOfTheKey", "\xEF\xBB\xBF#c\nk|b|p", 1, {{"k", "b", "p"}}},
    {"UnicodeSpacesTrimmed",
     "\xC2\xA0k\xE3\x80\x80|\xE2\x80\x83"
     "b|p\xC2\x85",
     1,
     {{"k", "b", "p"}}},
    {"NonSpaceUnicodeKept", "\xE2\x80\xA0k|b|p", 1, {{"\xE2\x80\xA0k", "b", "p"}}},
    {"EmptyAndOnlyLineEnds", "\r\n\r\n\n", 0, {}},
};

class MappingFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(MappingFormat, StoresExactlyTheAcceptedLines) {
    const FormatCase& c = GetParam();
    ResourcePathMap map;
    EXPECT_EQ(MappingFile::Parse(c.text, map), c.accepted);
    std::vector<std::string> keys;
    map.ForEach(
        [&](std::string_view k, std::string_view, std::string_view) { keys.emplace_back(k); });
    // Stops before the indexed loop, since keys[i] would read past the end if Parse stored fewer
    // keys than expected.
    ASSERT_EQ(keys.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const Entry& e = c.entries[i];
        EXPECT_EQ(keys[i], e.key);
        auto found = map.Find(e.key);
        ASSERT_TRUE(found) << e.key;
        EXPECT_EQ(found->bundle, e.bundle) << e.key;
        EXPECT_EQ(found->assetPath, e.assetPath) << e.key;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MappingFormat, testing::ValuesIn(kFormat),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MappingFile, SecondParseAddsToWhatIsThere) {
    ResourcePathMap map;
    MappingFile::Parse("a|1|x", map);
    // Both lines count although "a" only replaces its entry, so the result is 2 while the map
    // grows by one key.
    EXPECT_EQ(MappingFile::Parse("b|2|y\na|3|z", map), 2u);
    EXPECT_EQ(map.Find("a")->bundle, "3");
    EXPECT_EQ(map.Find("a")->assetPath, "z");
    EXPECT_EQ(map.Find("b")->assetPath, "y");
}

TEST(MappingFile, OnlyCommentsBlankLinesAndShortLinesAllocateNothing) {
    ResourcePathMap map;
    std::string text;
    // The last form ends in a lone CR, so the "#" that follows it opens a new line only if CR
    // alone ends a line.
    for (int i = 0; i < 100000; ++i)
        text += i % 3 == 0 ? "# comment|with|fields\r\n" : i % 3 == 1 ? "\n\n" : "two|fields\r";
    EXPECT_EQ(MappingFile::Parse(text, map), 0u);
    EXPECT_EQ(map.HeldBytes(), 0u);
    EXPECT_TRUE(map.DistinctBundles().empty());
}

TEST(MappingFile, NulBytesAreOrdinaryCharactersOfAField) {
    ResourcePathMap map;
    // The explicit length of 6 keeps the NUL, where a plain literal would end after "a". The
    // lookups below need their length for the same reason.
    EXPECT_EQ(MappingFile::Parse(std::string("a\0|b|c", 6), map), 1u);
    ASSERT_TRUE(map.Find(std::string("a\0", 2)));
    EXPECT_EQ(map.Find(std::string("a\0", 2))->bundle, "b");
    EXPECT_FALSE(map.Find("a"));
}

TEST(MappingFile, TruncatedUtf8AtTheEdgesIsKeptNotOverread) {
    // A lone lead byte at a field's end must not make the trim look past the field.
    ResourcePathMap map;
    // Each field ends in an unfinished sequence: E2 announces three bytes and C2 two, so a trim
    // that trusted the lead byte would read into the separator or past the text.
    EXPECT_EQ(MappingFile::Parse("k\xE2|\xC2|\xE2\x80", map), 1u);
    ASSERT_TRUE(map.Find("k\xE2"));
    EXPECT_EQ(map.Find("k\xE2")->bundle, "\xC2");
    EXPECT_EQ(map.Find("k\xE2")->assetPath, "\xE2\x80");
}

}  // namespace
}  // namespace aot
