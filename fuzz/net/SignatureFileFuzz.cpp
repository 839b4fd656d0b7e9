// Hostile signature files through the reader that checks a catalog's threshold. One that
// parses must read back the same from its own text, and counting its signatures against a
// role must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Error.h"
#include "net/Signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto file = net::SignatureFile::Parse(text);
        auto again = net::SignatureFile::Parse(file.ToJson());
        if (again.signatures != file.signatures || again.root != file.root)
            std::abort();
        std::array<std::uint8_t, runtime::PublicKey::kSize> raw{};
        raw[0] = 1;
        net::TrustRole role{{runtime::PublicKey::FromRaw(raw)}, 1};
        if (file.CountValid(std::span(data, size), role) > 1)
            std::abort();
    } catch (const core::Error&) {
    }
    return 0;
}
