// The root document's rules without a server: what a root may say, and what a pinned root and
// the next one must be signed by.
#include <gmock/gmock.h>

#include "net/NetError.h"
#include "net/TrustRoot.h"
#include "pipeline/PrivateKey.h"

namespace {

using ::testing::HasSubstr;

// Builds root documents in memory and puts them to TrustRoot's constructor, Parse, Pinned and
// Next, where a bad one must end in a CatalogError. Signed signs the root's own SignedText with
// the keys its caller picks, whether or not the root lists them, which is how a test leaves a
// threshold short. In the table tests an accepted root is recorded with ADD_FAILURE, so the
// remaining cases still run.
std::string Signed(const net::TrustRoot& root,
                   std::initializer_list<const pipeline::PrivateKey*> keys) {
    const std::string text = root.SignedText();
    std::vector<net::Signature> signatures;
    for (const auto* key : keys)
        signatures.push_back(
            {key->Public().Id(),
             key->Sign(
                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))});
    return root.ToJson(signatures);
}

TEST(TrustRoot, RolesOutsideTheRulesAreRefused) {
    auto a = pipeline::PrivateKey::Generate().Public();
    auto b = pipeline::PrivateKey::Generate().Public();
    struct Case {
        std::uint64_t version;
        net::TrustRoot::Roles roles;
        std::string error;
    };
    // Roles are given in the order root, releases, modules, and a threshold must lie between 1 and
    // the number of keys. The last two cases break other rules with a threshold in range: a key
    // listed twice, and a modules role that asks for 2 of 2.
    const Case cases[] = {
        {0, {{{a}, 1}, {{a}, 1}, {{a}, 1}}, "counts from 1"},
        {1, {{{}, 1}, {{a}, 1}, {{a}, 1}}, "root role has no key"},
        {1, {{{a}, 2}, {{a}, 1}, {{a}, 1}}, "threshold 2 is not between 1 and its 1 keys"},
        {1, {{{a}, 1}, {{a}, 0}, {{a}, 1}}, "releases threshold 0"},
        {1, {{{a}, 1}, {{a, a}, 1}, {{a}, 1}}, "lists key " + a.Id() + " twice"},
        {1, {{{a}, 1}, {{a}, 1}, {{a, b}, 2}}, "modules threshold must be 1"},
    };
    for (const auto& c : cases) {
        try {
            net::TrustRoot root(c.version, c.roles);
            ADD_FAILURE() << "accepted: " << root.SignedText();
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error));
        }
    }
}

TEST(TrustRoot, BadTextIsRefusedWithItsReason) {
    // 'a' is a hex digit, so this key has the form that "AA" in a case below lacks.
    const std::string key(64, 'a');
    const std::string role = R"({"keys":[")" + key + R"("],"threshold":1})";
    const std::string roles =
        R"({"root":)" + role + R"(,"releases":)" + role + R"(,"modules":)" + role + "}";
    struct Case {
        std::string text;
        const char* error;
    };
    // Some texts have more than one fault, and the expected message shows which is reported first.
    // The format 2 text has no version or roles either, and the blanks of the last one are no
    // JSON, yet format and size are what the errors must name.
    const Case cases[] = {
        {"[]", "not a JSON object"},
        {R"({"signed":{}})", "lacks its signed part or its signatures"},
        {R"({"signed":{"format":2},"signatures":[]})", "not of format 1"},
        {R"({"signed":{"format":1,"version":-1,"roles":)" + roles + R"(},"signatures":[]})",
         "has no version"},
        {R"({"signed":{"format":1,"version":1,"roles":{"root":)" + role + R"(}},"signatures":[]})",
         "has no releases role"},
        {R"({"signed":{"format":1,"version":1,"roles":)" + roles + R"(},"signatures":{}})",
         "signatures are not a list"},
        {R"({"signed":{"format":1,"version":1,"roles":{"root":{"keys":["AA"],"threshold":1}}},"signatures":[]})",
         "not 64 hex digits"},
        {std::string(net::TrustRoot::kMaxBytes + 1, ' '), "larger than"},
    };
    for (const auto& c : cases) {
        try {
            net::TrustRoot::Parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error)) << c.text;
        }
    }
}

TEST(TrustRoot, PinnedAndNextRootsNeedTheirThresholds) {
    auto r1 = pipeline::PrivateKey::Generate(), r2 = pipeline::PrivateKey::Generate(),
         r3 = pipeline::PrivateKey::Generate(), release = pipeline::PrivateKey::Generate();
    net::TrustRole releases{{release.Public()}, 1};
    // Built member by member: GCC 12 at -O3 takes the nested braces for uninitialised vectors.
    auto rootedIn = [&](std::vector<runtime::PublicKey> rootKeys) {
        // The root role needs two signatures here, while releases and modules stay the same, so
        // the roots below differ in version and root keys only.
        net::TrustRoot::Roles roles;
        roles.root = {std::move(rootKeys), 2};
        roles.releases = releases;
        roles.modules = releases;
        return roles;
    };
    net::TrustRoot one(1, rootedIn({r1.Public(), r2.Public()}));
    EXPECT_EQ(net::TrustRoot::Pinned(Signed(one, {&r1, &r2})), one);
    EXPECT_THROW(net::TrustRoot::Pinned(Signed(one, {&r1})), net::CatalogError);

    net::TrustRoot two(2, rootedIn({r2.Public(), r3.Public()}));
    // The next root must satisfy both key sets: r1 and r2 meet root 1's threshold, r2 and r3 its
    // own, with r2 counting in each.
    EXPECT_EQ(one.Next(Signed(two, {&r1, &r2, &r3})), two);
    struct Case {
        std::string text;
        const char* error;
    };
    // Each text meets one of the two thresholds and misses the other, where only r2 counts.
    const Case cases[] = {
        {Signed(two, {&r2, &r3}), "signed by 1 of the 2 root 1's root keys"},
        {Signed(two, {&r1, &r2}), "signed by 1 of the 2 of its own root keys"},
    };
    for (const auto& c : cases) {
        try {
            one.Next(c.text);
            ADD_FAILURE() << "accepted, expected: " << c.error;
        } catch (const net::CatalogError& e) {
            EXPECT_THAT(e.message(), HasSubstr(c.error));
        }
    }
    // A version skipped or repeated does not follow.
    net::TrustRoot three(3, rootedIn({r1.Public(), r2.Public()}));
    // Root 3 lists root 1's keys and has both signatures, so only its number is wrong: after 1
    // comes 2.
    EXPECT_THROW(one.Next(Signed(three, {&r1, &r2})), net::CatalogError);
    EXPECT_THROW(one.Next(Signed(one, {&r1, &r2})), net::CatalogError);
}

}  // namespace
