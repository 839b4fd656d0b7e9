// The composite-format parser and the numeric specifiers on hostile text: any input either
// formats or throws core::FormatError, leaving the output as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/Format.h"

namespace {

// Consumes the input from the front. Take copies at most the bytes that are left into a zeroed
// value, so a short input is padded with zeros and an exhausted one keeps giving 0 instead of
// reading past the end.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    template <class T>
    T Take() {
        T value{};
        std::size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    // Gives 0 to 5 arguments. An input of the single byte 5 makes five: each later tag reads as 0,
    // so all are 64-bit zeros and the format is empty.
    const int count = in.Take<std::uint8_t>() % 6;
    std::vector<std::string> texts;
    // At most count texts are added, so the vector never reallocates and references to earlier
    // texts stay valid.
    texts.reserve(count);
    std::vector<core::FormatArg> args;
    for (int i = 0; i < count; ++i) {
        switch (in.Take<std::uint8_t>() % 8) {
            case 0:
                args.emplace_back(in.Take<std::int64_t>());
                break;
            case 1:
                args.emplace_back(in.Take<std::uint32_t>());
                break;
            case 2:
                args.emplace_back(in.Take<std::int16_t>());
                break;
            case 3:
                args.emplace_back(in.Take<double>());
                break;
            case 4:
                args.emplace_back(in.Take<float>());
                break;
            case 5:
                args.emplace_back((in.Take<std::uint8_t>() & 1) != 0);
                break;
            case 6:
                args.emplace_back(nullptr);
                break;
            default:
                // The text is copied before Take steps over the same bytes, up to four; with two
                // left, both use two.
                texts.emplace_back(reinterpret_cast<const char*>(in.data),
                                   in.size < 4 ? in.size : 4);
                args.emplace_back(texts.back());
                in.Take<std::uint32_t>();
                break;
        }
    }
    std::string_view format(reinterpret_cast<const char*>(in.data), in.size);

    // Starts non-empty so that a throw after a partial append, or one that cleared the output,
    // shows up in the comparison below.
    std::string out = "prefix";
    try {
        core::AppendFormat(out, format, args);
    } catch (const core::FormatError&) {
        if (out != "prefix")
            std::abort();
    }
    // The whole rest as one item's specifier, on every argument.
    for (const core::FormatArg& arg : args) {
        // Only the exception type matters here; anything but FormatError escapes and ends the run.
        std::string one;
        try {
            arg.AppendTo(one, format);
        } catch (const core::FormatError&) {
        }
    }
    return 0;
}
