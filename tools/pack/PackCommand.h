// aot-pack's sub-commands: each Command*.cpp defines one and registers it at start-up.
//
//   static const pack::Registration kBundle{"bundle", "OUT --name NAME [--compress] --from DIR",
//                                          &RunBundle};
//
// A command gets its arguments after the sub-command's name, returns the exit status, and
// throws pack::UsageError for a bad command line (exit 2, usage shown) or any core::Error for
// bad input (exit 1, message shown). It never leaves a partial output file behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"

namespace pack {

using Arguments = std::vector<std::string>;
using Run = int (*)(const Arguments&);

class UsageError : public core::Error {
public:
    using core::Error::Error;
};

struct Command {
    std::string name;
    std::string usage;
    Run run;
};

std::vector<Command>& Commands();

struct Registration {
    Registration(std::string name, std::string usage, Run run) {
        Commands().push_back({std::move(name), std::move(usage), run});
    }
};

}  // namespace pack
