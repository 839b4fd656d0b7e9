// The catalog's text and path rules, and its signature check, without a server.
#include <gmock/gmock.h>

#include "PreviousCatalogReader.h"
#include "net/Catalog.h"
#include "net/NetError.h"
#include "net/ReleaseState.h"
#include "pipeline/PrivateKey.h"
#include "update/BootFolders.h"

namespace {

using ::testing::HasSubstr;

// Only the shape matters: 64 lowercase hex digits, so entries built on it pass the digest check.
// It is never compared with a file's content.
const std::string kHash(64, 'a');

// Pins each refusal to its message as well as its type: Parse throws CatalogError for many
// defects, so a row caught by the wrong check would otherwise go unnoticed.
TEST(Catalog, BadTextIsRefusedWithItsReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::string entry =
        R"({"path":"AssetbundlesCache/a","size":1,"sha256":")" + kHash + "\"}";
    const std::string twice = R"({"format":1,"version":"1","files":[)" + entry + "," + entry + "]}";
    // Each row has to get as far as its own check. The format 1 rows carry no release number and
    // still reach the version, the file list and the entries, while format 2 refuses a missing or
    // negative number. February 30 has the right layout but is no date. The last row borrows the
    // buffer of `twice`, which must outlive the array.
    const Case cases[] = {
        {"not json", "not a JSON object"},
        {"[]", "not a JSON object"},
        {R"({"version":"1","files":[]})", "no format version"},
        {R"({"format":3,"version":"1","files":[]})", "catalog format 3"},
        {R"({"format":2,"version":"1","files":[]})", "no release number"},
        {R"({"format":2,"release":-1,"version":"1","files":[]})", "no release number"},
        {R"({"format":2,"release":1,"expires":"2027-02-30T00:00:00Z","version":"1","files":[]})",
         "expiry is not a time"},
        {R"({"format":2,"release":1,"expires":20270101,"version":"1","files":[]})",
         "expiry is not a time"},
        {R"({"format":1,"files":[]})", "no release version"},
        {R"({"format":1,"version":"","files":[]})", "no release version"},
        {R"({"format":1,"version":"1"})", "no file list"},
        {R"({"format":1,"version":"1","files":[{"path":"AssetbundlesCache/a","size":-1,"sha256":"x"}]})",
         "lacks a path, a size or a SHA-256"},
        {R"({"format":1,"version":"1","files":[{"path":"AssetbundlesCache/a","size":1,"sha256":"AB"}]})",
         "not 64 hex digits"},
        {twice.c_str(), "lists AssetbundlesCache/a twice"},
    };
    for (const auto& c : cases) {
        try {
            net::Catalog::Parse(c.text, update::BootFolders());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error)) << c.text;
        }
    }
}

// Repeats the character without checking it, so 'B' or 'g' gives a digest of the right length with
// wrong digits, which refusal rows below rely on.
std::string Hex(char c) {
    return std::string(64, c);
}

// `patches` goes into the text as it stands, so a caller can pass something that is no list at
// all. The file size of 100 is the bound for patch sizes: 99 is read, 100 is refused.
std::string PatchCatalog(const std::string& patches) {
    return R"({"format":2,"release":3,"version":"1","files":[{"path":"AssetbundlesCache/a",)"
           R"("size":100,"sha256":")" +
           kHash + R"(","patches":)" + patches + "}]}";
}

// The size is text, not a number, so that a row can also write -1, 1.5 or the top of the 64-bit
// range.
std::string Patch(char base, char sha, const std::string& size) {
    return R"({"base":")" + Hex(base) + R"(","sha256":")" + Hex(sha) + R"(","size":)" + size + "}";
}

TEST(Catalog, PatchFieldsAreReadCheckedAndWrittenOnlyWhenThere) {
    const net::DeliveryFolders folders = update::BootFolders();
    auto read = net::Catalog::Parse(
        PatchCatalog("[" + Patch('b', 'c', "40") + "," + Patch('d', 'e', "99") + "]"), folders);
    const std::vector<net::CatalogPatch> expected = {{Hex('b'), Hex('c'), 40},
                                                     {Hex('d'), Hex('e'), 99}};
    EXPECT_EQ(read.files().at(0).patches, expected);
    EXPECT_EQ(net::Catalog::Parse(read.ToJson(), folders).files(), read.files());
    EXPECT_THAT(read.ToJson(), HasSubstr(R"("patches":[{"base":")" + Hex('b')));

    // Without patches the text is what it was before patches existed, so its Id is too.
    net::Catalog plain(net::Catalog::Release{"1", 3, std::nullopt},
                       {{"AssetbundlesCache/a", 100, kHash}}, folders);
    // Compared byte for byte: sorted keys, no spaces, no expiry when there is none. A writer that
    // produced equivalent JSON in another layout would fail here, which matters because signatures
    // are checked over the exact bytes.
    EXPECT_EQ(plain.ToJson(), R"({"files":[{"path":"AssetbundlesCache/a","sha256":")" + kHash +
                                  R"(","size":100}],"format":2,"release":3,"version":"1"})");
    EXPECT_EQ(net::Catalog::Parse(PatchCatalog("[]"), folders).Id(), plain.Id());

    struct Case {
        std::string patches;
        const char* error;
    };
    // The bases run from '0' to '8', each a valid digest and different from the rest, and size 10
    // is within bounds, so the count is the only rule broken.
    std::string nine = "[";
    for (char c = '0'; c <= '8'; ++c)
        nine += std::string(c == '0' ? "" : ",") + Patch(c, 'c', "10");
    // 0 and 100 are whole numbers just outside the allowed 1 to 99, while -1 and 1.5 are already
    // refused as the wrong kind of number. 18446744073709551615 is the largest unsigned 64-bit
    // value and must not wrap into a size that passes. The two patches from base 'b' differ in
    // target and size, so the base alone makes a duplicate.
    const Case cases[] = {
        {"{}", "patch list that is not a list"},
        {"[1]", "lacks a base, a SHA-256 or a size"},
        {R"([{"sha256":")" + Hex('c') + R"(","size":1}])", "lacks a base"},
        {R"([{"base":")" + Hex('b') + R"(","size":1}])", "lacks a base, a SHA-256"},
        {"[" + Patch('b', 'c', "-1") + "]", "or a size"},
        {"[" + Patch('b', 'c', "1.5") + "]", "or a size"},
        {R"([{"base":"ab","sha256":")" + Hex('c') + R"(","size":1}])", "not 64 hex digits"},
        {"[" + Patch('B', 'c', "1") + "]", "not 64 hex digits"},
        {"[" + Patch('b', 'g', "1") + "]", "not 64 hex digits"},
        {"[" + Patch('b', 'c', "0") + "]", "of 0 bytes"},
        {"[" + Patch('b', 'c', "100") + "]", "of 100 bytes, not between 1 and the file's 100"},
        {"[" + Patch('b', 'c', "18446744073709551615") + "]", "not between 1"},
        {"[" + Patch('b', 'c', "10") + "," + Patch('b', 'd', "20") + "]",
         "two patches for AssetbundlesCache/a from base"},
        {nine + "]", "9 patches, more than 8"},
    };
    for (const auto& c : cases) {
        try {
            net::Catalog::Parse(PatchCatalog(c.patches), folders);
            ADD_FAILURE() << "accepted: " << c.patches;
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error)) << c.patches;
        }
    }
    // The constructor holds the same rules for catalogs built in code (aot-pack's).
    EXPECT_THROW(
        net::Catalog(net::Catalog::Release{"1", 3, std::nullopt},
                     {{"AssetbundlesCache/a", 100, kHash, {{Hex('b'), Hex('c'), 100}}}}, folders),
        net::CatalogError);
}

// The older parser must accept a text that carries patches and find the same files in it. It
// returns its own plain types, so the result is rebuilt as a current catalog and compared by Id.
TEST(Catalog, ReaderOfThePreviousBuildReadsPatchesAsTheSameRelease) {
    const net::DeliveryFolders folders = update::BootFolders();
    net::Catalog patched(net::Catalog::Release{"2.0", 9, 2000000000},
                         {{"AssetbundlesCache/a", 100, kHash, {{Hex('b'), Hex('c'), 40}}},
                          {"AssetbundlesCache/b", 7, Hex('d')}},
                         folders);
    auto old = previous_build::Catalog::Parse(patched.ToJson());
    std::vector<net::CatalogEntry> seen;
    for (const auto& f : old.files)
        seen.push_back({f.path, f.size, f.sha256});
    net::Catalog asOldReadIt({old.release.version, old.release.number, old.release.expires},
                             std::move(seen), folders);
    net::Catalog withoutPatches(
        net::Catalog::Release{"2.0", 9, 2000000000},
        {{"AssetbundlesCache/a", 100, kHash}, {"AssetbundlesCache/b", 7, Hex('d')}}, folders);
    EXPECT_EQ(asOldReadIt.Id(), withoutPatches.Id());
    EXPECT_NE(patched.Id(), withoutPatches.Id());
}

// Makes one signature per key, in the given order, over the raw bytes. A key given twice signs
// twice, and the text need not be a catalog, so tests can sign garbage.
net::SignatureFile Sign(const std::string& text,
                        std::initializer_list<const pipeline::PrivateKey*> keys) {
    net::SignatureFile file;
    for (const auto* key : keys)
        file.signatures.push_back(
            {key->Public().Id(),
             key->Sign(
                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))});
    return file;
}

TEST(Catalog, SignaturesAreCheckedOverTheExactTextBeforeItIsRead) {
    auto key = pipeline::PrivateKey::Generate();
    auto other = pipeline::PrivateKey::Generate();
    const net::DeliveryFolders folders = update::BootFolders();
    net::Catalog catalog(net::Catalog::Release{"1.0", 1, 2000000000},
                         {{"AssetbundlesCache/a", 1, kHash}}, folders);
    std::string text = catalog.ToJson();
    // The signer stands second in the role and one signature is enough, so acceptance must not
    // depend on the key's place in the list.
    net::TrustRole trusted{{other.Public(), key.Public()}, 1};
    EXPECT_EQ(net::Catalog::FromSigned(text, Sign(text, {&key}), trusted, folders).Id(),
              catalog.Id());

    std::string spaced = text + " ";  // the same catalog, other bytes
    EXPECT_THROW(net::Catalog::FromSigned(spaced, Sign(text, {&key}), trusted, folders),
                 net::CatalogError);
    EXPECT_THROW(net::Catalog::FromSigned(text, Sign(text, {&key}), {{other.Public()}, 1}, folders),
                 net::CatalogError);
    // A bad text under a good signature is read only after the check, and refused then.
    EXPECT_THROW(net::Catalog::FromSigned("garbage", Sign("garbage", {&key}), trusted, folders),
                 net::CatalogError);
    // One byte past the limit, under a good signature. Spaces are no catalog either, so the
    // message is checked to tell the size refusal from a parse error.
    std::string huge(net::Catalog::kMaxBytes + 1, ' ');
    try {
        net::Catalog::FromSigned(huge, Sign(huge, {&key}), trusted, folders);
        ADD_FAILURE() << "a catalog past the limit was read";
    } catch (const net::CatalogError& e) {
        EXPECT_THAT(e.message(), HasSubstr("catalog limit"));
    }
    // A signature under another key's id does not count for the key that made it.
    auto misnamed = Sign(text, {&key});
    // This id names a key the role does hold, so the signature cannot be dismissed as coming from
    // an unknown key; it has to fail against that key.
    misnamed.signatures[0].keyId = other.Public().Id();
    EXPECT_THROW(net::Catalog::FromSigned(text, misnamed, trusted, folders), net::CatalogError);
    // Records from before release numbers parse, but are never taken from a server.
    net::Catalog old("1.0", {{"AssetbundlesCache/a", 1, kHash}}, folders);
    try {
        net::Catalog::FromSigned(old.ToJson(), Sign(old.ToJson(), {&key}), trusted, folders);
        ADD_FAILURE() << "a catalog without a release number was taken";
    } catch (const net::CatalogError& e) {
        EXPECT_THAT(e.message(), HasSubstr("no release number or no expiry"));
    }
}

// What counts is distinct keys of the role with a valid signature, not signatures in the file. The
// text is no catalog, since this check works on bytes alone.
TEST(Catalog, ThresholdCountsEachKeyOfTheRoleOnce) {
    auto a = pipeline::PrivateKey::Generate();
    auto b = pipeline::PrivateKey::Generate();
    auto outsider = pipeline::PrivateKey::Generate();
    const std::string text = "catalog bytes";
    net::TrustRole two{{a.Public(), b.Public()}, 2};
    struct Case {
        std::vector<const pipeline::PrivateKey*> signers;
        int valid;
    };
    // The outsider's signature is correct, but its key is not in the role, so together with a it
    // gives 1 and stays short of the threshold of 2.
    const Case cases[] = {
        {{&a, &b}, 2},        {{&a}, 1},
        {{&a, &a, &a}, 1},  // the same key signing twice is still one key
        {{&a, &outsider}, 1}, {{}, 0},
    };
    for (const auto& c : cases) {
        net::SignatureFile file;
        // Sign takes an initializer list, which cannot be made from a vector, so each key signs
        // alone and its single signature is collected.
        for (const auto* key : c.signers)
            file.signatures.push_back(Sign(text, {key}).signatures[0]);
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(file.CountValid(bytes, two), c.valid);
        if (c.valid >= 2) {
            EXPECT_NO_THROW(file.RequireThreshold(text, two, "the catalog", "release"));
        } else {
            try {
                file.RequireThreshold(text, two, "the catalog", "release");
                ADD_FAILURE() << c.valid << " signatures met a threshold of 2";
            } catch (const net::CatalogError& e) {
                EXPECT_THAT(e.message(),
                            HasSubstr("signed by " + std::to_string(c.valid) + " of the 2"));
            }
        }
        // What is written reads back the same.
        EXPECT_EQ(net::SignatureFile::Parse(file.ToJson()).signatures, file.signatures);
    }
}

TEST(Catalog, BadSignatureFileIsRefusedWithItsReason) {
    const std::string sig(128, 'a');
    struct Case {
        std::string text;
        const char* error;
    };
    // A `root` of 0 is refused, yet the rows without that field get past it to the signatures. The
    // row with the two-digit signature has a good 16-digit key id, so the signature is what fails.
    // The spaces go one byte past the size limit.
    const Case cases[] = {
        {std::string(64, '\x01'), "not a JSON object"},  // the raw signature of old releases
        {R"({"signatures":[]})", "not of format 1"},
        {R"({"format":1})", "has no signatures"},
        {R"({"format":1,"root":0,"signatures":[]})", "root version"},
        {R"({"format":1,"signatures":[{"keyid":"00","sig":")" + sig + "\"}]}",
         "not a 16-digit key id"},
        {R"({"format":1,"signatures":[{"keyid":"0123456789abcdef","sig":"ab"}]})",
         "128-digit signature"},
        {std::string(net::SignatureFile::kMaxBytes + 1, ' '), "larger than"},
    };
    for (const auto& c : cases) {
        try {
            net::SignatureFile::Parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error)) << c.text;
        }
    }
    // The loop includes kMaxSignatures itself, which makes one signature more than allowed, each
    // well formed.
    std::string many = R"({"format":1,"signatures":[)";
    for (std::size_t i = 0; i <= net::SignatureFile::kMaxSignatures; ++i)
        many += std::string(i ? "," : "") + R"({"keyid":"0123456789abcdef","sig":")" + sig + "\"}";
    EXPECT_THROW(net::SignatureFile::Parse(many + "]}"), net::CatalogError);
}

// The record's numbers come from a file anyone may have damaged: a number of another kind is
// a damaged record, never a conversion out of range.
TEST(ReleaseRecord, NumbersOfAnotherKindAreADamagedRecord) {
    const auto folders = update::BootFolders();
    net::ReleaseState state;
    state.generation = 3;
    state.highestRelease = 7;
    // The rows below edit this text by search, so they depend on the writer putting no space
    // between a key and its number.
    const std::string good = state.ToJson();
    EXPECT_EQ(net::ReleaseState::Parse(good, folders).generation, 3);
    struct Case {
        const char* from;
        const char* to;
    };
    // 1.2e65 is far beyond a 64-bit integer. 2147483647 does fit a signed 32-bit int and is
    // refused all the same, so the range accepted for a generation ends below it.
    const Case cases[] = {
        {"\"generation\":3", "\"generation\":1.2e65"},
        {"\"generation\":3", "\"generation\":-1"},
        {"\"generation\":3", "\"generation\":2147483647"},
        {"\"generation\":3", "\"generation\":\"3\""},
        {"\"highestRelease\":7", "\"highestRelease\":-7"},
        {"\"highestRelease\":7", "\"highestRelease\":7.5"},
    };
    for (const auto& c : cases) {
        std::string text = good;
        auto at = text.find(c.from);
        // Stops the test when the pattern is missing, because replace at npos would throw
        // std::out_of_range and hide the reason.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::string(c.from).size(), c.to);
        SCOPED_TRACE(text);
        EXPECT_THROW(net::ReleaseState::Parse(text, folders), net::CatalogError);
    }
}

}  // namespace
