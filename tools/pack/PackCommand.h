// aot-pack's sub-commands: each Command*.cpp defines one and registers it at start-up.
//
//   static const pack::Registration kBundle{"bundle", "OUT --name NAME [--compress] --from DIR",
//                                          &RunBundle};
//
// A command gets its arguments after the sub-command's name, returns the exit status, and
// throws pack::UsageError for a bad command line (exit 2, usage shown) or any core::Error for
// bad input (exit 1, message shown). It never leaves a partial output file behind.
#pragma once

#include <cstddef>
#include <filesystem>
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

// Walks a command's words in order: options with a value, flags, and one plain word (the
// output file). Throws UsageError for an option without its value, an unknown option, or a
// second plain word.
//
//   pack::OptionReader words(args);
//   while (words.Next()) {
//       if (words.Is("--name")) options.name = words.Value();
//       else if (words.Is("--compress")) options.compress = true;
//       else words.Output(options.out);
//   }
class OptionReader {
  public:
    explicit OptionReader(const Arguments& args) : args_(args) {}

    bool Next() { return ++at_ < args_.size(); }
    bool Is(std::string_view option) const { return args_[at_] == option; }
    // The word after the current option.
    const std::string& Value() {
        if (at_ + 1 >= args_.size())
            throw UsageError(args_[at_] + " needs a value");
        return args_[++at_];
    }
    // The current word, which matched no option: the output file, given once.
    void Output(std::string& out) const {
        const std::string& word = args_[at_];
        if (word.starts_with("--"))
            throw UsageError("unknown option " + word);
        if (!out.empty())
            throw UsageError("more than one output file given");
        out = word;
    }

  private:
    const Arguments& args_;
    std::size_t at_ = static_cast<std::size_t>(-1);
};

// Every regular file below `folder`, sorted, so a pack is the same from one run to the next.
// Throws core::IoError when `folder` is not a folder or cannot be listed.
std::vector<std::filesystem::path> FilesUnder(const std::string& folder);

struct Registration {
    Registration(std::string name, std::string usage, Run run) {
        Commands().push_back({std::move(name), std::move(usage), run});
    }
};

}  // namespace pack
