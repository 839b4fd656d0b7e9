// aot-pack metadata: the metadata image of a precompiled module (a platform or boot-layer
// shared library), named after the library unless --name says otherwise.
#include "PackCommand.h"
#include "core/File.h"
#include "runtime/ElfImage.h"
#include "runtime/MetadataImage.h"

namespace {

// "libaot_core.so" -> "aot_core"; "libfoo.so.1" -> "foo".
std::string ModuleNameOf(const std::string& path) {
    std::string name = core::Path::GetFileName(path);
    if (name.starts_with("lib"))
        name.erase(0, 3);
    if (auto so = name.find(".so"); so != std::string::npos)
        name.erase(so);
    return name;
}

int RunMetadata(const pack::Arguments& args) {
    std::string name;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--name") {
            if (++i == args.size())
                throw pack::UsageError("--name needs a module name");
            name = args[i];
        } else if (args[i].starts_with("--")) {
            throw pack::UsageError("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2)
        throw pack::UsageError("needs a library and an output file");
    if (name.empty())
        name = ModuleNameOf(files[0]);
    if (name.empty())
        throw pack::UsageError("cannot name the module of " + files[0]);
    auto bytes = core::File::ReadAllBytes(files[0]);
    auto elf = runtime::ElfImage::Parse(bytes);
    auto image = runtime::MetadataImage::ForModule(name, elf.exportedSymbols()).Serialize();
    core::File::WriteAllBytes(
        files[1], std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    return 0;
}

const pack::Registration kMetadata{"metadata", "[--name MODULE] LIBRARY OUT", &RunMetadata};

}  // namespace
