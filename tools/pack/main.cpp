/*
 * Builds the command line from the registered commands, parses it and runs the chosen one. A
 * command's define() sets up its subcommand and returns the action, which is called after parsing
 * has succeeded. Exceptions from the action end here as a message on stderr and an exit status.
 */
#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "PackCommand.h"
#include "SignalCleanup.h"

namespace pack {

// A function-local static is built on first use, so commands can be added while other files'
// globals are still being initialized, in whatever order that happens.
std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace pack

int main(int argc, char** argv) {
    // Comes first, so the handler is in place before a command creates a temporary file.
    pack::SignalCleanup::Install();
    auto app = cli::MakeApp("aot-pack",
                            "Builds bundles, APKs, textures and signed modules, "
                            "and checks a package before it ships.");
    app->require_subcommand(1);
    // A sorted copy, so the order of the subcommands does not depend on the order of registration.
    auto commands = pack::Commands();
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::map<const CLI::App*, std::pair<std::string, pack::Action>> actions;
    for (const auto& command : commands) {
        CLI::App* sub = app->add_subcommand(command.name, command.description);
        actions[sub] = {command.name, command.define(*sub)};
    }
    std::vector<std::string> names;
    for (const auto& command : commands)
        names.push_back(command.name);
    // Runs ahead of the full parse, so an unknown command name is dealt with here.
    if (auto status = cli::UnknownCommand("aot-pack", argc, argv, names))
        return *status;
    if (auto status = cli::Parse(*app, argc, argv))
        return *status;
    for (const auto& [sub, action] : actions) {
        if (!sub->parsed())
            continue;
        const std::string where = "aot-pack " + action.first;
        try {
            return action.second();
        } catch (const pack::UsageError& e) {
            std::fprintf(stderr, "%s: %s\nrun '%s --help' for its options\n", where.c_str(),
                         e.message().c_str(), where.c_str());
            return cli::kUsageError;
        } catch (const core::Error& e) {
            std::fprintf(stderr, "%s: %s\n", where.c_str(), e.message().c_str());
            return cli::kFailure;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", where.c_str(), e.what());
            return cli::kFailure;
        }
    }
    return cli::kUsageError;
}
