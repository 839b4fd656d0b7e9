/*
 * Converts text in both directions between UTF-8 and UTF-16, decoding and encoding in C++ and
 * leaving the VM only to copy whole buffers of units. FromUtf8 has DecodeUtf8 fill a buffer sized
 * by the byte count, then makes the String from the units written. ToUtf8 copies a String's units
 * out in one call, joins surrogate pairs and passes each code point to AppendUtf8. Malformed text
 * is replaced rather than reported, so the JavaErrors thrown here concern only length and memory.
 */
#include "java/JavaString.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "java/Errors.h"

namespace java::detail {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the UTF-8 sequence starting with lead, 0 when lead cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; 0x80 to
    // 0xBF are continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Writes the UTF-16 of text to out, which has room for text.size() units (UTF-16 never takes
// more units than UTF-8 takes bytes); returns the count.
std::size_t DecodeUtf8(std::string_view text, jchar* out) {
    std::size_t n = 0;
    auto put = [&](jchar unit) { out[n++] = unit; };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = SequenceLength(lead);
        if (length == 1) {
            put(lead);
            ++i;
            continue;
        }
        // The length test must come before the loop below, which reads text[i + k] unchecked. A
        // text ending in E2 82 yields two U+FFFD, one for each byte.
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
            put(kReplacement);
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
        // AC starts as 0x2, grows to 0x82 and ends as 0x20AC.
        std::uint32_t code = lead & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            put(kReplacement);
            // Skips one byte, not the whole sequence, so a good character after a broken lead
            // survives: C3 41 gives U+FFFD, then "A".
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600, which splits into D83D and DE00: two units for four bytes.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(static_cast<jchar>(0xD800 + (code >> 10)));
            put(static_cast<jchar>(0xDC00 + (code & 0x3FF)));
        } else {
            put(static_cast<jchar>(code));
        }
        i += static_cast<std::size_t>(length);
    }
    return n;
}

// Does not check code: callers must already have replaced surrogates and stay within U+10FFFF.
void AppendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

LocalRef<jstring> JavaString::FromUtf8(JNIEnv* env, std::string_view text) {
    // Most texts are short: their units stay on the stack.
    jchar small[256];
    std::vector<jchar> large;
    jchar* units = small;
    if (text.size() > std::size(small)) {
        large.resize(text.size());
        units = large.data();
    }
    const std::size_t count = DecodeUtf8(text, units);
    // Tested in units, not bytes, because the count is what the cast to jsize below could turn
    // negative.
    if (count > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
        throw JavaError("a text of " + std::to_string(text.size()) +
                        " bytes is longer than a Java String can be");
    }
    jstring str = env->NewString(units, static_cast<jsize>(count));
    if (str == nullptr) {
        // The pending Java exception has to go before the C++ one is thrown, or the catcher's next
        // JNI calls would run with it still pending.
        env->ExceptionClear();
        throw JavaError("the Java VM could not make a String of " + std::to_string(text.size()) +
                        " bytes (out of memory)");
    }
    return LocalRef<jstring>(env, str);
}

std::string JavaString::ToUtf8(JNIEnv* env, jstring str) {
    const jsize length = env->GetStringLength(str);
    const auto size = static_cast<std::size_t>(length);
    jchar small[256];
    std::vector<jchar> large;
    jchar* units = small;
    if (size > std::size(small)) {
        large.resize(size);
        units = large.data();
    }
    env->GetStringRegion(str, 0, length, units);
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t unit = units[i];
        // The i + 1 test keeps a high surrogate in last place from reading past the units.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
            // The low half was used up with the high one; without this step it would also come out
            // as U+FFFD.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(kReplacement, out);
        } else {
            AppendUtf8(unit, out);
        }
    }
    return out;
}

}  // namespace java::detail
