#include "LogFormat.h"

#include <cstdio>
#include <ctime>

namespace player {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // Bytes 0x80 to 0xbf only continue a sequence, 0xc0 and 0xc1 could only start overlong forms,
    // and 0xf5 and above would pass U+10FFFF, so none of them may lead.
    const std::size_t length = c >= 0xf5 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    // A sequence cut off by the end of the text counts as malformed. This check also keeps the
    // reads below within bounds.
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80)
            return 0;
    const auto next = static_cast<unsigned char>(text[at + 1]);
    // The second byte settles what the lead byte cannot: after 0xe0 and 0xf0 a low one is an
    // overlong form, after 0xed a high one is a surrogate, and after 0xf4 a high one passes
    // U+10FFFF.
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next >= 0xa0) || (c == 0xf0 && next < 0x90) ||
        (c == 0xf4 && next >= 0x90))
        return 0;
    return length;
}

void Hex(std::string& out, const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// JSON string text; `text` is already free of control characters other than line feed and tab.
void Quote(std::string& out, std::string_view text) {
    out += '"';
    // Backslashes made by EscapeControls are doubled here, so a JSON reader gets back the visible
    // text \x1b and not the control character.
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

struct Look {
    char letter;
    const char* colour;
};

Look LookOf(engine::LogChannel channel) {
    switch (channel) {
        case engine::LogChannel::Info:
            return {'I', "\033[0m"};
        case engine::LogChannel::Warning:
            return {'W', "\033[33m"};
        case engine::LogChannel::Error:
            return {'E', "\033[31m"};
    }
    // Reached only for a value outside the enumerators.
    return {'?', "\033[0m"};
}

}  // namespace

char LevelLetter(engine::LogChannel channel) {
    return LookOf(channel).letter;
}

// Both results are views into the caller's text and last no longer than it does. "[Boot] ready"
// has its bracket at 5, so the tag is the 4 characters from 1 and the text starts at 7. "[] x",
// "[Boot]" and "[Boot]x" come back whole, without a tag.
TaggedText SplitTag(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // With no line feed this is npos, the largest value, so the comparison with it holds. A
        // bracket that closes on a later line makes no tag.
        const auto lineEnd = text.find('\n');
        if (close != std::string_view::npos && close > 1 && close < lineEnd &&
            close + 1 < text.size() && text[close + 1] == ' ')
            return {text.substr(1, close - 1), text.substr(close + 2)};
    }
    return {{}, text};
}

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            // Besides the codes below 0x20, this takes in 0x7f, the delete character.
            Hex(out, "\\x%02x", c);
            ++i;
        } else if (std::size_t length = Utf8Length(text, i); length == 0) {
            Hex(out, "\\x%02x", c);
            // Only the one bad byte is consumed, so a valid character right after it is still
            // recognised.
            ++i;
        } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // U+0080 to U+009F: the C1 controls, which terminals take as escapes too.
            Hex(out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string FormatPlain(const LogLine& line) {
    std::string out(1, LevelLetter(line.channel));
    out += ' ';
    out += EscapeControls(line.text);
    out += '\n';
    return out;
}

std::string FormatPretty(const LogLine& line, bool colour) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(line.time);
    std::tm local{};
    // Fills a local structure, where localtime would share one between the threads that log.
    localtime_r(&seconds, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(line.time.time_since_epoch())
            .count() %
        1000;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%6lld %02d:%02d:%02d.%03d] %c ",
                  static_cast<long long>(line.frame), local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis), LevelLetter(line.channel));
    std::string out;
    if (colour)
        out += LookOf(line.channel).colour;
    out += prefix;
    out += EscapeControls(line.text);
    // The colour is reset before the line feed, so it does not carry over to the next line.
    if (colour)
        out += "\033[0m";
    out += '\n';
    return out;
}

std::string IsoLocalTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    // Division rounds toward zero, so a time before 1970 leaves a negative fraction. For -250,000
    // microseconds the second goes from 0 to -1 and the fraction becomes 750,000.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is printed on its own, since -30 minutes divided by 60 gives 0 hours and would lose
    // it. An offset of 330 prints as +05:30.
    const long magnitude = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, fraction, offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string JsonString(std::string_view text) {
    std::string out;
    Quote(out, EscapeControls(text));
    return out;
}

std::string FormatJson(const LogLine& line) {
    // Split before escaping, so the tag is found in the text as it was logged.
    const TaggedText tagged = SplitTag(line.text);
    std::string out = "{\"time\":\"" + IsoLocalTime(line.time) +
                      "\",\"frame\":" + std::to_string(line.frame) + ",\"thread\":";
    Quote(out, EscapeControls(line.thread));
    out += ",\"level\":\"";
    out += LevelLetter(line.channel);
    out += "\",\"tag\":";
    if (tagged.tag.empty())
        out += "null";
    else
        Quote(out, EscapeControls(tagged.tag));
    out += ",\"text\":";
    Quote(out, EscapeControls(tagged.text));
    out += "}\n";
    return out;
}

}  // namespace player
