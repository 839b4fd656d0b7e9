// aot-pack diff A B: what release catalog B changes against catalog A (each a catalog file,
// the folder aot-pack release wrote, or the URL a release is served from): one line per file
// added, changed or removed, with sizes, then their counts. Exit 0 either way.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Catalogs.h"
#include "PackCommand.h"

namespace {

struct Options {
    std::string before;
    std::string after;
};

int Diff(const Options& options) {
    const net::Catalog before = pack::Catalogs::Read(options.before);
    const net::Catalog after = pack::Catalogs::Read(options.after);
    std::printf("release %s against release %s:\n%s", after.version().c_str(),
                before.version().c_str(),
                pack::Catalogs::DescribeAll(pack::Catalogs::Changes(&before, after)).c_str());
    return 0;
}

CLI::Validator CatalogPlace() {
    return CLI::Validator(
        [](std::string& where) -> std::string {
            if (where.starts_with("http://") || where.starts_with("https://"))
                return {};
            std::error_code error;
            return std::filesystem::exists(where, error) ? std::string() : "no such file: " + where;
        },
        "CATALOG");
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("A", options->before, "the earlier catalog: file, folder or URL")
        ->required()
        ->check(CatalogPlace());
    command.add_option("B", options->after, "the later catalog: file, folder or URL")
        ->required()
        ->check(CatalogPlace());
    return [options] { return Diff(*options); };
}

const pack::Registration kDiff{"diff", "Shows what one release catalog changes against another",
                               &Define};

}  // namespace
