// aot-pack bundle OUT --name NAME [--compress] --from DIR
//
// Every regular file under DIR becomes an asset, its path relative to DIR ("/"-separated) and
// its type from its extension. Files are added in path order, so the same folder always gives
// the same bundle.
#include <algorithm>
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
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw pack::UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--name")
            options.name = value();
        else if (a == "--from")
            options.from = value();
        else if (a == "--compress")
            options.compress = true;
        else if (a.starts_with("--"))
            throw pack::UsageError("unknown option " + a);
        else if (options.out.empty())
            options.out = a;
        else
            throw pack::UsageError("more than one output file given");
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
    std::error_code error;
    if (!fs::is_directory(options.from, error))
        throw core::IoError("'" + options.from + "' is not a folder");
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(options.from, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error)
        throw core::IoError("cannot list '" + options.from + "': " + error.message());
    std::sort(files.begin(), files.end());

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
