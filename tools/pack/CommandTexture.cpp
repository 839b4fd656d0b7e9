// aot-pack texture IN.png OUT.tex
//
// A PNG picture in the engine's texture format (RGBA, 8 bits a channel). The output is checked
// with the engine's own texture reader before it is written.
#include <cstdio>
#include <memory>

#include "PackCommand.h"
#include "PngReader.h"
#include "TemporaryFile.h"
#include "core/File.h"
#include "engine/Texture2D.h"

namespace {

struct Options {
    std::string in;
    std::string out;
};

int Convert(const Options& options) {
    const auto bytes = core::File::ReadAllBytes(options.in);
    const std::string png(bytes.begin(), bytes.end());
    pack::PngImage image;
    try {
        image = pack::PngReader::Decode(png);
    } catch (const core::FormatError& e) {
        throw core::FormatError(options.in + ": " + e.message());
    }
    std::string texture = engine::Texture2D::Encode(image.width, image.height, image.pixels);
    engine::Texture2D::Decode(texture);
    pack::TemporaryFile::WriteWhole(options.out, texture);
    std::printf("%s: texture %u x %u\n", options.out.c_str(), image.width, image.height);
    return 0;
}

pack::Action Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    command.add_option("IN", options->in, "the PNG picture")->required()->check(cli::ExistingFile);
    command.add_option("OUT", options->out, "the texture file to write (.tex)")->required();
    return [options] { return Convert(*options); };
}

const pack::Registration kTexture{"texture",
                                  "Converts a PNG picture to the engine's texture "
                                  "format",
                                  &Define};

}  // namespace
