// net::detail: the JSON form of signature entries, shared by the signature file and the root
// document, which carries its signatures inside.
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

#include "net/Signatures.h"

namespace net::detail {

// Throws CatalogError for anything but an array of at most SignatureFile::kMaxSignatures
// {"keyid": 16 hex, "sig": 128 hex} objects.
std::vector<Signature> SignaturesFrom(const nlohmann::json& list);
nlohmann::json SignaturesToJson(const std::vector<Signature>& signatures);
// Lower-case hex of exactly `bytes.size()` bytes; false for anything else.
bool FromHex(std::string_view text, std::span<std::uint8_t> bytes);
std::string ToHex(std::span<const std::uint8_t> bytes);

}  // namespace net::detail
