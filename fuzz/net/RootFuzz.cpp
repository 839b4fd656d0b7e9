// Hostile root documents, as a server serves root/<N>.json, through the reader that walks
// them. One that parses must read back the same from its own text, and a rotation from it
// checks without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Error.h"
#include "net/TrustRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto doc = net::TrustRoot::Parse(text);
        auto again = net::TrustRoot::Parse(doc.root.ToJson(doc.signatures.signatures));
        if (!(again.root == doc.root) || again.signatures.signatures != doc.signatures.signatures)
            std::abort();
        try {
            doc.root.Next(text);  // never its own successor
            std::abort();
        } catch (const core::Error&) {
        }
        net::TrustRoot::Pinned(text);
    } catch (const core::Error&) {
    }
    return 0;
}
