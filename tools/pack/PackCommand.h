// aot-pack's sub-commands: each Command*.cpp defines one and registers it at start-up.
//
//   pack::Action DefineList(CLI::App& command) {
//       auto file = std::make_shared<std::string>();
//       command.add_option("FILE", *file, "the bundle or APK")->required();
//       return [file] { return ListFile(*file); };
//   }
//   const pack::Registration kList{"list", "Shows a bundle's or an APK's entries", &DefineList};
//
// Define adds the command's options to its CLI11 sub-command and returns what runs it once the
// command line parsed. The action returns the exit status, and throws pack::UsageError for a
// command line that parsed but makes no sense (exit 2) or any core::Error for a failure of the
// work (exit 1, message shown). A command never leaves a partial output file behind.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "core/Error.h"

namespace pack {

class UsageError : public core::Error {
  public:
    using core::Error::Error;
};

using Action = std::function<int()>;
using Define = Action (*)(CLI::App& command);

struct Command {
    std::string name;
    std::string description;
    Define define;
};

// Every registered command, in registration order (main sorts them).
std::vector<Command>& Commands();

struct Registration {
    Registration(std::string name, std::string description, Define define) {
        Commands().push_back({std::move(name), std::move(description), define});
    }
};

}  // namespace pack
