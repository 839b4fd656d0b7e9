// Hostile trusted-key files (PEM text or 32 raw bytes) through the reader the runtime's settings
// use. An accepted key must come back unchanged through its own PEM text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/RuntimeError.h"
#include "runtime/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runtime::Settings settings;
    try {
        settings.AddTrustedKey(std::span(data, size));
    } catch (const runtime::SignatureError&) {
        return 0;
    }
    const auto& key = settings.trustedKeys.at(0);
    const auto pem = key.ToPem();
    const auto again = runtime::PublicKey::FromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
    if (!(again == key))
        std::abort();
    return 0;
}
