// The player's command line: the input, split at NUL bytes, is argv after the program name.
// Parsing never crashes; it asks to run with sound options, or ends with status 0 (help,
// version) or 2 (a usage error), nothing else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "PlayerOptions.h"

namespace {

constexpr std::size_t kMaxArgs = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Help and usage texts on every run would drown the fuzzer's own output.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"aot-player"};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && args.size() < kMaxArgs) {
        std::size_t nul = rest.find('\0');
        args.emplace_back(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    player::PlayerOptions options;
    std::optional<int> status =
        player::PlayerOptions::Parse(static_cast<int>(args.size()), argv.data(), options);
    if (status) {
        if (*status != 0 && *status != 2)
            std::abort();
        return 0;
    }
    if (!(options.maxSeconds > 0) || !std::isfinite(options.maxSeconds) || options.settleFrames < 0)
        std::abort();
    std::error_code error;
    for (const std::string& key : options.trustedKeys)
        if (!std::filesystem::is_regular_file(key, error))
            std::abort();
    return 0;
}
