#include <algorithm>
#include <cstdio>

#include "PackCommand.h"

namespace pack {

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace pack

namespace {

int Usage() {
    auto commands = pack::Commands();
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::fprintf(stderr, "usage:\n");
    for (const auto& c : commands)
        std::fprintf(stderr, "  aot-pack %s %s\n", c.name.c_str(), c.usage.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string name = argv[1];
    for (const auto& command : pack::Commands()) {
        if (command.name != name) continue;
        pack::Arguments args(argv + 2, argv + argc);
        try {
            return command.run(args);
        } catch (const pack::UsageError& e) {
            std::fprintf(stderr, "aot-pack %s: %s\nusage: aot-pack %s %s\n", name.c_str(),
                         e.message().c_str(), name.c_str(), command.usage.c_str());
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "aot-pack %s: %s\n", name.c_str(), e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "aot-pack: unknown command '%s'\n", name.c_str());
    return Usage();
}
