#include "runtime/SignedImage.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/RuntimeError.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(SignedImage, VerifiesWithTheSignersKeyAndRefusesOthers) {
    auto key = runtime::PrivateKey::Generate();
    auto other = runtime::PrivateKey::Generate();
    Bytes payload = Text(
        "\x7f"
        "ELF pretend module body");
    auto image = runtime::SignedImage::Sign(payload, key);
    ASSERT_EQ(image.size(), payload.size() + runtime::SignedImage::kTrailerSize);

    auto parsed = runtime::SignedImage::Parse(image);
    ASSERT_TRUE(parsed.trailer().has_value());
    EXPECT_EQ(Bytes(parsed.payload().begin(), parsed.payload().end()), payload);
    EXPECT_EQ(parsed.trailer()->signer, key.Public());

    const runtime::PublicKey both[] = {other.Public(), key.Public()};
    EXPECT_NO_THROW(parsed.Verify(both));
    const runtime::PublicKey wrong[] = {other.Public()};
    try {
        parsed.Verify(wrong);
        FAIL() << "an untrusted signer was accepted";
    } catch (const runtime::SignatureError& e) {
        EXPECT_NE(e.message().find("not trusted"), std::string::npos) << e.message();
    }
    EXPECT_THROW(parsed.Verify({}), runtime::SignatureError);
}

TEST(SignedImage, NoSingleAlteredByteGetsThrough) {
    auto key = runtime::PrivateKey::Generate();
    const runtime::PublicKey trusted[] = {key.Public()};
    auto image = runtime::SignedImage::Sign(Text(std::string(64, 'm')), key);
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
        EXPECT_TRUE(refused) << "altering byte " << i << " went unnoticed";
    }
}

TEST(SignedImage, BytesWithoutTrailerAreUnsigned) {
    const Bytes cases[] = {{}, Text("short"), Bytes(500, 0xAB)};
    auto key = runtime::PrivateKey::Generate();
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
    auto key = runtime::PrivateKey::Generate();
    auto image = runtime::SignedImage::Sign(Text("payload"), key);
    image.insert(image.begin(), 0x00);  // one byte more before the trailer
    EXPECT_THROW(runtime::SignedImage::Parse(image), runtime::BadImageError);
}

TEST(Keys, PemAndRawFormsRoundTripAndJunkIsRefused) {
    auto key = runtime::PrivateKey::Generate();
    auto again = runtime::PrivateKey::FromPem(key.ToPem());
    EXPECT_EQ(again.Public(), key.Public());
    auto pem = key.Public().ToPem();
    EXPECT_EQ(runtime::PublicKey::FromBytes(Text(pem)), key.Public());
    const auto raw = key.Public().raw();
    EXPECT_EQ(runtime::PublicKey::FromBytes(Bytes(raw.begin(), raw.end())), key.Public());

    EXPECT_THROW(runtime::PublicKey::FromBytes(Text("not a key")), runtime::SignatureError);
    EXPECT_THROW(runtime::PublicKey::FromBytes(Text("-----BEGIN PUBLIC KEY-----\nAAAA\n")),
                 runtime::SignatureError);
    EXPECT_THROW(runtime::PrivateKey::FromPem(pem), runtime::SignatureError);
}

}  // namespace
