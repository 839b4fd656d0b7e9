// aot-pack apk OUT.apk --assets DIR [--builtin DIR]
//
// The application package: DIR's files under "assets/" (the streaming assets) and the
// built-in content's under "builtin/". Bundle files are stored uncompressed so the engine can
// open them in place inside the package; everything else is deflated.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "PackCommand.h"
#include "core/Error.h"
#include "engine/BundleArchive.h"
#include "engine/ZipWriter.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string out;
    std::string assets;
    std::string builtin;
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
        if (a == "--assets")
            options.assets = value();
        else if (a == "--builtin")
            options.builtin = value();
        else if (a.starts_with("--"))
            throw pack::UsageError("unknown option " + a);
        else if (options.out.empty())
            options.out = a;
        else
            throw pack::UsageError("more than one output file given");
    }
    if (options.out.empty())
        throw pack::UsageError("no output file given");
    if (options.assets.empty())
        throw pack::UsageError("no --assets folder given");
    return options;
}

std::vector<fs::path> FilesUnder(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw core::IoError("'" + folder + "' is not a folder");
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error)
        throw core::IoError("cannot list '" + folder + "': " + error.message());
    std::sort(files.begin(), files.end());
    return files;
}

bool IsBundle(const fs::path& file) {
    try {
        engine::BundleArchive::Open(file.string());
        return true;
    } catch (const core::Error&) {
        return false;
    }
}

int AddFolder(engine::ZipWriter& zip, const std::string& folder, std::string_view prefix) {
    int bundles = 0;
    for (const auto& file : FilesUnder(folder)) {
        bool bundle = IsBundle(file);
        bundles += bundle;
        zip.AddFile(std::string(prefix) + file.lexically_relative(folder).generic_string(),
                    file.string(),
                    bundle ? engine::ZipWriter::Method::Store : engine::ZipWriter::Method::Deflate);
    }
    return bundles;
}

int RunApk(const pack::Arguments& args) {
    Options options = Parse(args);
    engine::ZipWriter zip(options.out);
    int bundles = AddFolder(zip, options.assets, "assets/");
    if (!options.builtin.empty())
        bundles += AddFolder(zip, options.builtin, "builtin/");
    zip.Commit();
    std::printf("%s: package, %d bundles stored\n", options.out.c_str(), bundles);
    return 0;
}

const pack::Registration kApk{"apk", "OUT.apk --assets DIR [--builtin DIR]", &RunApk};

}  // namespace
