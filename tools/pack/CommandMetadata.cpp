// aot-pack metadata [--name MODULE] LIBRARY OUT: the metadata image of a precompiled module
// (a platform or boot-layer shared library), named after the library unless --name says
// otherwise.
#include <memory>

#include "PackCommand.h"
#include "TemporaryFile.h"
#include "core/File.h"
#include "runtime/ElfImage.h"
#include "runtime/MetadataImage.h"

namespace {

struct Options {
    // Empty means that the name is derived from the library's file name.
    std::string name;
    std::string library;
    std::string out;
};

// "libaot_core.so" -> "aot_core"; "libfoo.so.1" -> "foo".
std::string ModuleNameOf(const std::string& path) {
    std::string name = core::Path::GetFileName(path);
    if (name.starts_with("lib"))
        name.erase(0, 3);
    // Cuts at the first ".so", which also drops a version suffix. A name without ".so" is kept
    // whole, and "lib.so" comes out empty, which Write refuses.
    if (auto so = name.find(".so"); so != std::string::npos)
        name.erase(so);
    return name;
}

// Builds the image from two things only, the module name and the library's exported symbols. The
// name is settled before the library is read, so a missing one fails early.
int Write(const Options& options) {
    std::string name = options.name.empty() ? ModuleNameOf(options.library) : options.name;
    if (name.empty())
        throw pack::UsageError("cannot name the module of " + options.library + "; give --name");
    auto bytes = core::File::ReadAllBytes(options.library);
    auto elf = runtime::ElfImage::Parse(bytes);
    auto image = runtime::MetadataImage::ForModule(name, elf.exportedSymbols()).Serialize();
    // The output is written last, so a library that cannot be read or parsed leaves an existing
    // OUT untouched. The view borrows the bytes of `image`, which must outlive the call.
    pack::TemporaryFile::WriteWhole(
        options.out, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("--name", options->name,
                       "the module's name (default: the library's, \"libfoo.so\" -> \"foo\")");
    // Positionals are filled in the order they are added, so LIBRARY has to be declared before
    // OUT.
    command.add_option("LIBRARY", options->library, "the precompiled module's shared library")
        ->required()
        ->check(cli::ExistingFile);
    command.add_option("OUT", options->out, "the metadata image to write")->required();
    return [options] { return Write(*options); };
}

const pack::Registration kMetadata{"metadata", "Makes the metadata image of a precompiled module",
                                   &Define};

}  // namespace
