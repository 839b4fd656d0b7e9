// The catalog's text and path rules, and its signature check, without a server.
#include <gmock/gmock.h>

#include "BootFolders.h"
#include "net/Catalog.h"
#include "net/NetError.h"
#include "pipeline/PrivateKey.h"

namespace {

using ::testing::HasSubstr;

const std::string kHash(64, 'a');

TEST(Catalog, BadTextIsRefusedWithItsReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::string entry =
        R"({"path":"AssetbundlesCache/a","size":1,"sha256":")" + kHash + "\"}";
    const std::string twice = R"({"format":1,"version":"1","files":[)" + entry + "," + entry + "]}";
    const Case cases[] = {
        {"not json", "not a JSON object"},
        {"[]", "not a JSON object"},
        {R"({"version":"1","files":[]})", "no format version"},
        {R"({"format":2,"version":"1","files":[]})", "catalog format 2"},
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
            net::Catalog::Parse(c.text, BootFolders());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error)) << c.text;
        }
    }
}

TEST(Catalog, SignatureIsCheckedOverTheExactTextBeforeItIsRead) {
    auto key = pipeline::PrivateKey::Generate();
    auto other = pipeline::PrivateKey::Generate();
    const net::DeliveryFolders folders = BootFolders();
    net::Catalog catalog("1.0", {{"AssetbundlesCache/a", 1, kHash}}, folders);
    std::string text = catalog.ToJson();
    auto sign = [&](const pipeline::PrivateKey& k, const std::string& t) {
        auto s = k.Sign(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    std::vector<runtime::PublicKey> trusted = {other.Public(), key.Public()};
    EXPECT_EQ(net::Catalog::FromSigned(text, sign(key, text), trusted, folders).Id(), catalog.Id());

    std::string spaced = text + " ";  // the same catalog, other bytes
    EXPECT_THROW(net::Catalog::FromSigned(spaced, sign(key, text), trusted, folders),
                 net::CatalogError);
    EXPECT_THROW(net::Catalog::FromSigned(text, sign(key, text), {other.Public()}, folders),
                 net::CatalogError);
    // A bad text under a good signature is read only after the check, and refused then.
    EXPECT_THROW(net::Catalog::FromSigned("garbage", sign(key, "garbage"), trusted, folders),
                 net::CatalogError);
    std::string huge(net::Catalog::kMaxBytes + 1, ' ');
    try {
        net::Catalog::FromSigned(huge, sign(key, huge), trusted, folders);
        ADD_FAILURE() << "a catalog past the limit was read";
    } catch (const net::CatalogError& e) {
        EXPECT_THAT(e.message(), HasSubstr("catalog limit"));
    }
    auto truncated = sign(key, text);
    truncated.pop_back();
    EXPECT_THROW(net::Catalog::FromSigned(text, truncated, trusted, folders), net::CatalogError);
}

}  // namespace
