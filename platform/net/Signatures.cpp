/*
 * Reads and writes signature lists as JSON and decides whether a message carries enough of them
 * for a role. Parse checks size, format and the optional root version, then hands the list to
 * SignaturesFrom, which turns hex into bytes with FromHex. RequireThreshold asks CountValid how
 * many of the role's keys signed the message and throws CatalogError when they are too few.
 * Parsing verifies no signature, so a parsed file proves nothing until RequireThreshold has
 * passed.
 */
#include "net/Signatures.h"

#include <nlohmann/json.hpp>

#include "net/NetError.h"
#include "net/SignatureJson.h"

namespace net {
namespace detail {

// Takes lower-case digits alone, so each byte string has one accepted spelling. On false the first
// bytes may already have been overwritten.
bool FromHex(std::string_view text, std::span<std::uint8_t> bytes) {
    if (text.size() != bytes.size() * 2)
        return false;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::vector<Signature> SignaturesFrom(const nlohmann::json& list) {
    if (!list.is_array())
        throw CatalogError("the signatures are not a list");
    if (list.size() > SignatureFile::kMaxSignatures)
        throw CatalogError("more than " + std::to_string(SignatureFile::kMaxSignatures) +
                           " signatures");
    std::vector<Signature> signatures;
    for (const auto& entry : list) {
        Signature signature;
        // Decoded just to prove that the id is 16 lower-case digits; the text itself is kept,
        // since CountValid compares it with key.Id().
        std::array<std::uint8_t, 8> id{};
        auto keyId = entry.is_object() ? entry.find("keyid") : entry.end();
        auto sig = entry.is_object() ? entry.find("sig") : entry.end();
        // The tests run left to right, so get_ref is reached only for a value known to be a
        // string; on another type it would throw a json error instead of CatalogError.
        if (!entry.is_object() || keyId == entry.end() || !keyId->is_string() ||
            sig == entry.end() || !sig->is_string() ||
            !FromHex(keyId->get_ref<const std::string&>(), id) ||
            !FromHex(sig->get_ref<const std::string&>(), signature.bytes))
            throw CatalogError("signature " + std::to_string(signatures.size()) +
                               " is not a 16-digit key id and a 128-digit signature");
        signature.keyId = keyId->get<std::string>();
        signatures.push_back(std::move(signature));
    }
    return signatures;
}

nlohmann::json SignaturesToJson(const std::vector<Signature>& signatures) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : signatures)
        list.push_back({{"keyid", s.keyId}, {"sig", ToHex(s.bytes)}});
    return list;
}

}  // namespace detail

SignatureFile SignatureFile::Parse(std::string_view text) {
    using nlohmann::json;
    if (text.size() > kMaxBytes)
        throw CatalogError("the signature file is larger than " + std::to_string(kMaxBytes) +
                           " bytes");
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        throw CatalogError("the signature file is not a JSON object");
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != kFormat)
        throw CatalogError("the signature file is not of format " + std::to_string(kFormat));
    SignatureFile file;
    // The root version may be absent, which leaves file.root empty; when present it must be 1 or
    // more.
    if (auto root = doc.find("root"); root != doc.end()) {
        if (!root->is_number_unsigned() || root->get<std::uint64_t>() == 0)
            throw CatalogError("the signature file's root version is not a number from 1");
        file.root = root->get<std::uint64_t>();
    }
    auto list = doc.find("signatures");
    if (list == doc.end())
        throw CatalogError("the signature file has no signatures");
    try {
        file.signatures = detail::SignaturesFrom(*list);
    } catch (const CatalogError& e) {
        throw CatalogError("the signature file: " + e.message());
    }
    return file;
}

std::string SignatureFile::ToJson() const {
    nlohmann::json doc = {{"format", kFormat},
                          {"signatures", detail::SignaturesToJson(signatures)}};
    if (root)
        doc["root"] = *root;
    return doc.dump();
}

// Counts keys, not signatures: two valid signatures by one key add 1, so a single key cannot reach
// a threshold of 2.
int SignatureFile::CountValid(std::span<const std::uint8_t> message, const TrustRole& role) const {
    int count = 0;
    for (std::size_t k = 0; k < role.keys.size(); ++k) {
        const auto& key = role.keys[k];
        bool duplicate = false;
        // A key listed twice counts at its first place only: a list of first, second, first can
        // give at most 2.
        for (std::size_t earlier = 0; earlier < k; ++earlier)
            duplicate = duplicate || role.keys[earlier] == key;
        if (duplicate)
            continue;
        const std::string id = key.Id();
        for (const auto& signature : signatures) {
            if (signature.keyId == id && key.Verify(message, signature.bytes)) {
                ++count;
                // One good signature settles this key; a bad one with the same id does not stop
                // the search.
                break;
            }
        }
    }
    return count;
}

void SignatureFile::RequireThreshold(std::string_view message, const TrustRole& role,
                                     std::string_view what, std::string_view roleName) const {
    // Checked first, since a threshold of 0 would let a message with no valid signature pass the
    // comparison below.
    if (role.keys.empty() || role.threshold < 1)
        throw CatalogError("no trusted key: " + std::string(what) + " is refused (no " +
                           std::string(roleName) + " key)");
    int valid = CountValid(
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), role);
    if (valid < role.threshold)
        throw CatalogError(std::string(what) + " is signed by " + std::to_string(valid) +
                           " of the " + std::to_string(role.threshold) + " " +
                           std::string(roleName) + (role.threshold == 1 ? " key" : " keys") +
                           " it needs");
}

}  // namespace net
