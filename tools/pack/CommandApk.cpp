// aot-pack apk OUT.apk --assets DIR [--builtin DIR]
//
// The application package: DIR's files under "assets/" (the streaming assets) and the
// built-in content's under "builtin/". Bundle files are stored uncompressed so the engine can
// open them in place inside the package; everything else is deflated.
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
    pack::OptionReader words(args);
    while (words.Next()) {
        if (words.Is("--assets"))
            options.assets = words.Value();
        else if (words.Is("--builtin"))
            options.builtin = words.Value();
        else
            words.Output(options.out);
    }
    if (options.out.empty())
        throw pack::UsageError("no output file given");
    if (options.assets.empty())
        throw pack::UsageError("no --assets folder given");
    return options;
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
    for (const auto& file : pack::FilesUnder(folder)) {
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
