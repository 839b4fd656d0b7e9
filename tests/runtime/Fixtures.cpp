/*
 * Turns paths under two environment variables into file bytes, keys and runtime settings for the
 * tests; the variables are read again on each call.
 */
#include "Fixtures.h"

#include <cstdlib>
#include <stdexcept>

#include "core/File.h"

namespace fixtures {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // Building the returned string from a null pointer would be undefined behaviour, so this
    // throws first.
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
    return value;
}

}  // namespace

std::string Path(const std::string& relative) {
    return Env("AOT_FIXTURES") + "/" + relative;
}

Bytes Read(const std::string& relative) {
    return core::File::ReadAllBytes(Path(relative));
}

pipeline::PrivateKey DevKey() {
    return pipeline::PrivateKey::FromFile(Env("AOT_KEYS") + "/dev.key");
}

runtime::Settings TrustDevKey() {
    runtime::Settings settings;
    settings.AddTrustedKeyFile(Env("AOT_KEYS") + "/dev.pub");
    return settings;
}

}  // namespace fixtures
