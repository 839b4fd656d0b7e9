/*
 * Reads, checks and writes the root document, which names the keys and threshold for the root,
 * releases and modules roles. Parse turns text into a TrustRoot plus its signatures without
 * verifying them; the constructor enforces the rules on each role. Pinned and Next call Parse and
 * then verify: Pinned against the document's own root role, Next against both the current root
 * role and the new one. What they verify is SignedText, rebuilt from the parsed fields.
 */
#include "net/TrustRoot.h"

#include <nlohmann/json.hpp>

#include "net/NetError.h"
#include "net/SignatureJson.h"

namespace net {
namespace {

using nlohmann::json;

// In the order that Parse and the constructor index it: root, releases, modules.
constexpr const char* kRoleNames[] = {"root", "releases", "modules"};

// Checks the shape and builds the keys; duplicates and the threshold's range are left to Validate,
// which the TrustRoot constructor runs.
TrustRole RoleFrom(const json& roles, const char* name) {
    auto role = roles.find(name);
    if (role == roles.end() || !role->is_object())
        throw CatalogError(std::string("the root has no ") + name + " role");
    auto keys = role->find("keys");
    auto threshold = role->find("threshold");
    if (keys == role->end() || !keys->is_array() || threshold == role->end() ||
        !threshold->is_number_unsigned())
        throw CatalogError(std::string("the root's ") + name + " role lacks keys or a threshold");
    if (keys->size() > TrustRoot::kMaxKeys)
        throw CatalogError(std::string("the root's ") + name + " role has more than " +
                           std::to_string(TrustRoot::kMaxKeys) + " keys");
    TrustRole result;
    for (const auto& key : *keys) {
        std::array<std::uint8_t, runtime::PublicKey::kSize> raw{};
        if (!key.is_string() || !detail::FromHex(key.get_ref<const std::string&>(), raw))
            throw CatalogError(std::string("a key of the root's ") + name +
                               " role is not 64 hex digits");
        result.keys.push_back(runtime::PublicKey::FromRaw(raw));
    }
    auto value = threshold->get<std::uint64_t>();
    // A huge value could wrap when narrowed to int, 4294967297 to 1; it becomes 0 instead, which
    // Validate refuses.
    result.threshold = value > TrustRoot::kMaxKeys ? 0 : static_cast<int>(value);
    return result;
}

json RoleToJson(const TrustRole& role) {
    json keys = json::array();
    for (const auto& key : role.keys)
        keys.push_back(detail::ToHex(key.raw()));
    return {{"keys", keys}, {"threshold", role.threshold}};
}

void Validate(const TrustRole& role, const char* name) {
    if (role.keys.empty())
        throw CatalogError(std::string("the root's ") + name + " role has no key");
    if (role.keys.size() > TrustRoot::kMaxKeys)
        throw CatalogError(std::string("the root's ") + name + " role has more than " +
                           std::to_string(TrustRoot::kMaxKeys) + " keys");
    // A key listed twice would make the key count, and so the highest threshold allowed below,
    // larger than the number of different signers.
    for (std::size_t i = 0; i < role.keys.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (role.keys[i] == role.keys[j])
                throw CatalogError(std::string("the root's ") + name + " role lists key " +
                                   role.keys[i].Id() + " twice");
    // With 3 keys the threshold may be 1, 2 or 3. One above the key count could never be met.
    if (role.threshold < 1 || static_cast<std::size_t>(role.threshold) > role.keys.size())
        throw CatalogError(std::string("the root's ") + name + " threshold " +
                           std::to_string(role.threshold) + " is not between 1 and its " +
                           std::to_string(role.keys.size()) + " keys");
}

}  // namespace

TrustRoot::TrustRoot(std::uint64_t version, Roles roles)
    : version_(version), roles_(std::move(roles)) {
    if (version_ == 0)
        throw CatalogError("a root's version counts from 1");
    Validate(roles_.root, kRoleNames[0]);
    Validate(roles_.releases, kRoleNames[1]);
    Validate(roles_.modules, kRoleNames[2]);
    // A module carries one signature.
    if (roles_.modules.threshold != 1)
        throw CatalogError(
            "the root's modules threshold must be 1: a module carries one signature");
}

TrustRoot::Document TrustRoot::Parse(std::string_view text) {
    if (text.size() > kMaxBytes)
        throw CatalogError("the root is larger than " + std::to_string(kMaxBytes) + " bytes");
    json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        throw CatalogError("the root is not a JSON object");
    auto signedPart = doc.find("signed");
    auto signatures = doc.find("signatures");
    if (signedPart == doc.end() || !signedPart->is_object() || signatures == doc.end())
        throw CatalogError("the root lacks its signed part or its signatures");
    auto format = signedPart->find("format");
    if (format == signedPart->end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != kFormat)
        throw CatalogError("the root is not of format " + std::to_string(kFormat));
    auto version = signedPart->find("version");
    if (version == signedPart->end() || !version->is_number_unsigned())
        throw CatalogError("the root has no version");
    auto roles = signedPart->find("roles");
    if (roles == signedPart->end() || !roles->is_object())
        throw CatalogError("the root has no roles");
    Roles parsed{RoleFrom(*roles, kRoleNames[0]), RoleFrom(*roles, kRoleNames[1]),
                 RoleFrom(*roles, kRoleNames[2])};
    SignatureFile file;
    try {
        file.signatures = detail::SignaturesFrom(*signatures);
    } catch (const CatalogError& e) {
        throw CatalogError("the root: " + e.message());
    }
    return {TrustRoot(version->get<std::uint64_t>(), std::move(parsed)), std::move(file)};
}

// Checks the text against the keys it carries itself, which shows that it is complete, not whose
// it is; that rests on where the caller got it.
TrustRoot TrustRoot::Pinned(std::string_view text) {
    Document doc = Parse(text);
    doc.signatures.RequireThreshold(doc.root.SignedText(), doc.root.root(),
                                    "root " + std::to_string(doc.root.version()),
                                    "of its own root");
    return doc.root;
}

TrustRoot TrustRoot::Next(std::string_view text) const {
    Document doc = Parse(text);
    const std::string what = "root " + std::to_string(doc.root.version());
    // One step at a time: from root 3 only root 4 is taken, so an older root or a skipped one is
    // refused.
    if (doc.root.version() != version_ + 1)
        throw CatalogError(what + " does not follow root " + std::to_string(version_));
    const std::string signedText = doc.root.SignedText();
    // The keys trusted up to now must approve the change.
    doc.signatures.RequireThreshold(signedText, roles_.root, what,
                                    "root " + std::to_string(version_) + "'s root");
    // The new keys must sign too, so a root whose own keys cannot reach their threshold, and could
    // then sign no successor, is not adopted.
    doc.signatures.RequireThreshold(signedText, doc.root.root(), what, "of its own root");
    return doc.root;
}

// A json object keeps its keys sorted and dump adds no spaces, so equal fields give equal text
// whatever the layout of the document read. A field that Parse does not read is dropped, so adding
// one to the format means adding it here as well.
std::string TrustRoot::SignedText() const {
    json roles = {{"root", RoleToJson(roles_.root)},
                  {"releases", RoleToJson(roles_.releases)},
                  {"modules", RoleToJson(roles_.modules)}};
    return json{{"format", kFormat}, {"version", version_}, {"roles", roles}}.dump();
}

std::string TrustRoot::ToJson(const std::vector<Signature>& signatures) const {
    // Parsed back from SignedText, so the part written out cannot differ from the part that
    // signatures are checked against.
    json doc = {{"signed", json::parse(SignedText())},
                {"signatures", detail::SignaturesToJson(signatures)}};
    return doc.dump();
}

}  // namespace net
