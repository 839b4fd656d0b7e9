#include "pipeline/ImageSigner.h"
#include "runtime/SignedImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/RuntimeError.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Both trailer versions: the one written now, binding a symbol file, and the first, which
// images signed by older pipelines carry.
struct Version {
    int number;
    std::size_t trailerSize;
    std::function<Bytes(const Bytes&, const pipeline::PrivateKey&)> sign;
};
const Version kVersions[] = {
    {2, runtime::SignedImage::kTrailerSize,
     [](const Bytes& payload, const pipeline::PrivateKey& key) {
         return pipeline::ImageSigner::Sign(payload, Text("symbols"), key);
     }},
    {1, runtime::SignedImage::kTrailerSizeV1,
     [](const Bytes& payload, const pipeline::PrivateKey& key) {
         return pipeline::ImageSigner::SignVersion1(payload, key);
     }},
};

TEST(SignedImage, VerifiesWithTheSignersKeyAndRefusesOthers) {
    auto key = pipeline::PrivateKey::Generate();
    auto other = pipeline::PrivateKey::Generate();
    Bytes payload = Text(
        "\x7f"
        "ELF pretend module body");
    for (const auto& version : kVersions) {
        SCOPED_TRACE(version.number);
        auto image = version.sign(payload, key);
        ASSERT_EQ(image.size(), payload.size() + version.trailerSize);

        auto parsed = runtime::SignedImage::Parse(image);
        ASSERT_TRUE(parsed.trailer().has_value());
        EXPECT_EQ(parsed.trailer()->version, version.number);
        EXPECT_EQ(Bytes(parsed.payload().begin(), parsed.payload().end()), payload);
        EXPECT_EQ(parsed.trailer()->signer, key.Public());

        const runtime::PublicKey both[] = {other.Public(), key.Public()};
        EXPECT_NO_THROW(parsed.Verify(both));
        EXPECT_NO_THROW(parsed.Verify(both, runtime::Sha256::Of(payload)));
        const runtime::PublicKey wrong[] = {other.Public()};
        try {
            parsed.Verify(wrong);
            FAIL() << "an untrusted signer was accepted";
        } catch (const runtime::SignatureError& e) {
            EXPECT_NE(e.message().find("not trusted"), std::string::npos) << e.message();
        }
        EXPECT_THROW(parsed.Verify({}), runtime::SignatureError);
    }
    // A version-2 signature covers the payload's digest: a caller's wrong digest fails it.
    auto parsed = runtime::SignedImage::Parse(kVersions[0].sign(payload, key));
    const runtime::PublicKey trusted[] = {key.Public()};
    EXPECT_THROW(parsed.Verify(trusted, runtime::Sha256::Of(Text("other"))),
                 runtime::SignatureError);
}

TEST(SignedImage, NoSingleAlteredByteGetsThrough) {
    auto key = pipeline::PrivateKey::Generate();
    const runtime::PublicKey trusted[] = {key.Public()};
    for (const auto& version : kVersions) {
        auto image = version.sign(Text(std::string(64, 'm')), key);
        for (std::size_t i = 0; i < image.size(); ++i) {
            auto altered = image;
            altered[i] ^= 0x01;
            bool refused = false;
            try {
                runtime::SignedImage::Parse(altered).Verify(trusted);
            } catch (const runtime::SignatureError&) {
                refused = true;
            } catch (const runtime::BadImageError&) {
                refused = true;
            }
            EXPECT_TRUE(refused) << "version " << version.number << ": altering byte " << i
                                 << " went unnoticed";
        }
    }
}

TEST(SignedImage, SymbolsAreAcceptedOnlyWhenTheTrailerBindsTheseVeryBytes) {
    auto key = pipeline::PrivateKey::Generate();
    const Bytes payload = Text("payload");
    const Bytes symbols = Text("the symbol file");
    const auto v2 = pipeline::ImageSigner::Sign(payload, symbols, key);
    const auto none = pipeline::ImageSigner::Sign(payload, {}, key);
    const auto v1 = pipeline::ImageSigner::SignVersion1(payload, key);
    struct Case {
        const Bytes* image;
        Bytes symbols;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {&v2, symbols, nullptr},
        {&v2, Text("the symbol filE"), "not the one the module was signed with"},
        {&v2, Text("the symbol file "), "not the one the module was signed with"},
        {&none, symbols, "signed without a symbol file"},
        {&v1, symbols, "covers no symbol file"},
        {&payload, symbols, "not signed"},
    };
    for (const auto& c : cases) {
        auto why =
            runtime::SignedImage::Parse(*c.image).SymbolsRefusal(runtime::Sha256::Of(c.symbols));
        if (c.refusal == nullptr) {
            EXPECT_FALSE(why.has_value()) << *why;
        } else {
            ASSERT_TRUE(why.has_value()) << c.refusal;
            EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
        }
    }
}

TEST(SignedImage, BytesWithoutTrailerAreUnsigned) {
    const Bytes cases[] = {{}, Text("short"), Bytes(500, 0xAB)};
    auto key = pipeline::PrivateKey::Generate();
    const runtime::PublicKey trusted[] = {key.Public()};
    for (const auto& bytes : cases) {
        auto parsed = runtime::SignedImage::Parse(bytes);
        EXPECT_FALSE(parsed.trailer().has_value());
        EXPECT_EQ(parsed.payload().size(), bytes.size());
        try {
            parsed.Verify(trusted);
            FAIL() << "unsigned bytes were accepted";
        } catch (const runtime::SignatureError& e) {
            EXPECT_EQ(e.message(), "module image is not signed");
        }
    }
}

TEST(SignedImage, TrailerWhoseLengthDisagreesIsABadImage) {
    auto key = pipeline::PrivateKey::Generate();
    for (const auto& version : kVersions) {
        auto image = version.sign(Text("payload"), key);
        image.insert(image.begin(), 0x00);  // one byte more before the trailer
        EXPECT_THROW(runtime::SignedImage::Parse(image), runtime::BadImageError);
    }
}

TEST(Keys, PemAndRawFormsRoundTripAndJunkIsRefused) {
    auto key = pipeline::PrivateKey::Generate();
    auto again = pipeline::PrivateKey::FromPem(key.ToPem());
    EXPECT_EQ(again.Public(), key.Public());
    auto pem = key.Public().ToPem();
    EXPECT_EQ(runtime::PublicKey::FromBytes(Text(pem)), key.Public());
    const auto raw = key.Public().raw();
    EXPECT_EQ(runtime::PublicKey::FromBytes(Bytes(raw.begin(), raw.end())), key.Public());

    EXPECT_THROW(runtime::PublicKey::FromBytes(Text("not a key")), runtime::SignatureError);
    EXPECT_THROW(runtime::PublicKey::FromBytes(Text("-----BEGIN PUBLIC KEY-----\nAAAA\n")),
                 runtime::SignatureError);
    EXPECT_THROW(pipeline::PrivateKey::FromPem(pem), runtime::SignatureError);
}

}  // namespace
