// aot-pack bundle OUT --name NAME [--compress] --from DIR
//
// Every regular file under DIR becomes an asset, its path relative to DIR ("/"-separated) and
// its type from its extension. Files are added in path order, so the same folder always gives
// the same bundle.
#include <cstdio>
#include <filesystem>

#include "PackCommand.h"
#include "core/Error.h"
#include "engine/BundleWriter.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string out;
    std::string name;
    std::string from;
    bool compress = false;
};

Options Parse(const pack::Arguments& args) {
    Options options;
    pack::OptionReader words(args);
    while (words.Next()) {
        if (words.Is("--name"))
            options.name = words.Value();
        else if (words.Is("--from"))
            options.from = words.Value();
        else if (words.Is("--compress"))
            options.compress = true;
        else
            words.Output(options.out);
    }
    if (options.out.empty())
        throw pack::UsageError("no output file given");
    if (options.name.empty())
        throw pack::UsageError("no --name given");
    if (options.from.empty())
        throw pack::UsageError("no --from folder given");
    return options;
}

int RunBundle(const pack::Arguments& args) {
    Options options = Parse(args);
    const std::vector<fs::path> files = pack::FilesUnder(options.from);

    engine::BundleWriter bundle(options.out, options.name, options.compress);
    for (const auto& file : files)
        bundle.AddFile(file.lexically_relative(options.from).generic_string(), file.string());
    bundle.Commit();
    std::printf("%s: bundle '%s', %zu assets\n", options.out.c_str(), options.name.c_str(),
                files.size());
    return 0;
}

const pack::Registration kBundle{"bundle", "OUT --name NAME [--compress] --from DIR", &RunBundle};

}  // namespace
