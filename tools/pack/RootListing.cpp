/*
 * Tells a root of trust from other text by the shape of its JSON, and prints a parsed one as a
 * version line, a tab-separated line per role and a line of signers.
 */
#include "RootListing.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "net/TrustRoot.h"

namespace pack::RootListing {

bool LooksLikeRoot(std::string_view text) {
    // Text that is not JSON gives a discarded value instead of an exception; is_object() is false
    // for it.
    auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    return doc.is_object() && doc.contains("signed");
}

void Print(std::string_view text) {
    auto doc = net::TrustRoot::Parse(text);
    std::printf("root %llu\n", static_cast<unsigned long long>(doc.root.version()));
    // These pointers lead into `doc`, which must outlive the table.
    const std::pair<const char*, const net::TrustRole*> roles[] = {
        {"root", &doc.root.root()},
        {"releases", &doc.root.releases()},
        {"modules", &doc.root.modules()}};
    for (const auto& [name, role] : roles) {
        std::printf("%s\tthreshold %d\t", name, role->threshold);
        for (std::size_t i = 0; i < role->keys.size(); ++i)
            std::printf("%s%s", i ? " " : "", role->keys[i].Id().c_str());
        std::printf("\n");
    }
    std::printf("signed by");
    for (const auto& signature : doc.signatures.signatures)
        std::printf(" %s", signature.keyId.c_str());
    std::printf("\n");
}

}  // namespace pack::RootListing
