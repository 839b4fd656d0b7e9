// aot-pack describe LIBRARY OUT: the type description of a hot-update module, taken from the
// module's own manifest, for the build to store in the image (ELF section .aot_description) so
// that `check` reads the module's types without running it. Loads LIBRARY: give it only the
// build's own, unsigned library.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "PackCommand.h"
#include "TemporaryFile.h"
#include "runtime/ModuleManifest.h"
#include "runtime/RuntimeError.h"

namespace {

struct Options {
    std::string library;
    std::string out;
};

// The description bytes, or throws BadImageError saying why there are none.
std::string DescriptionOf(const std::string& library) {
    const std::string path = std::filesystem::absolute(library).string();
    // The handle stays open: the manifest's bytes belong to the library.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw runtime::BadImageError(std::string("it does not load: ") + dlerror());
    auto entry =
        reinterpret_cast<runtime::ManifestEntryPoint>(dlsym(handle, runtime::kManifestEntryPoint));
    if (!entry)
        throw runtime::BadImageError(std::string("it exports no ") + runtime::kManifestEntryPoint);
    const runtime::ModuleManifest* manifest = nullptr;
    try {
        manifest = entry();
    } catch (const std::exception& e) {
        throw runtime::BadImageError(std::string("its manifest entry point failed: ") + e.what());
    }
    if (!manifest || !manifest->description || manifest->abiVersion != runtime::kManifestAbiVersion)
        throw runtime::BadImageError("it gives no manifest this tool reads");
    return std::string(reinterpret_cast<const char*>(manifest->description),
                       manifest->descriptionSize);
}

int Describe(const Options& options) {
    std::string bytes;
    try {
        bytes = DescriptionOf(options.library);
    } catch (const runtime::BadImageError& e) {
        // An empty description stands for none: the runtime will refuse the module anyway, and
        // check says its types were not compared.
        std::fprintf(stderr, "aot-pack describe: warning: %s has no type description: %s\n",
                     options.library.c_str(), e.message().c_str());
    }
    pack::TemporaryFile::WriteWhole(options.out, bytes);
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command
        .add_option("LIBRARY", options->library, "the module's unsigned shared library (loaded)")
        ->required()
        ->check(cli::ExistingFile);
    command.add_option("OUT", options->out, "the description to write")->required();
    return [options] { return Describe(*options); };
}

const pack::Registration kDescribe{
    "describe", "Writes a module library's type description (for the build)", &Define};

}  // namespace
