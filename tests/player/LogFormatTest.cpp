// The forms of a log line as users read them, and what package text cannot do to a terminal.
#include "LogFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace {

using engine::LogChannel;
using player::LogLine;
using testing::HasSubstr;
using testing::MatchesRegex;

// Gives hand-made log lines to the formatter and compares the text it returns in the plain, pretty
// and JSON forms. Most tests build their lines here with a fixed time, frame and thread, so that
// only the level and the text vary; the tests about time fill in the whole line themselves. Those
// set TZ first and call tzset, because the expected local times hold in one zone only, and they
// remove the variable again at their end.
LogLine Line(LogChannel channel, std::string_view text) {
    return {channel, text, std::chrono::system_clock::time_point{}, 7, "worker 2"};
}

TEST(LogFormat, PlainIsTheLetterABlankAndTheTextWithItsLineFeedsUnchanged) {
    struct Case {
        LogChannel channel;
        std::string text;
        std::string printed;
    };
    // The formatter adds one line feed whatever the text ends with, so a text with its own ends in
    // two. An empty text still leaves the letter and its blank.
    const Case cases[] = {
        {LogChannel::Info, "[GameStartup] Shader warmup done",
         "I [GameStartup] Shader warmup done\n"},
        {LogChannel::Warning, "two\nlines", "W two\nlines\n"},
        {LogChannel::Error, "E\n  at f()\n", "E E\n  at f()\n\n"},
        {LogChannel::Info, "", "I \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(player::FormatPlain(Line(c.channel, c.text)), c.printed) << c.text;
}

TEST(LogFormat, ControlCharactersOtherThanLineFeedAndTabAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Some literals are cut in two because a hex escape takes in every hex digit after it:
    // "\x9b2J" in one piece would read the 2 as part of the escape. The text with a zero byte
    // needs its length, 3 + 1 + 4 = 8, or it would end at the zero.
    const Case cases[] = {
        // A window title and a screen clear, as a crafted file name carries them.
        {"\x1b]0;owned\x07name\x1b[2J", "\\x1b]0;owned\\x07name\\x1b[2J"},
        {"a\tb\nc\r", "a\tb\nc\\x0d"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        // The C1 control CSI, as UTF-8 and as a lone byte (which some terminals take too).
        {"\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"\x9b"
         "2J",
         "\\x9b2J"},
        // Text that is not UTF-8 shows its bytes; real UTF-8 stays as it is.
        {"\xe4\xb8", "\\xe4\\xb8"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"caf\xc3\xa9 \xe5\x9c\xba\xe6\x99\xaf \xf0\x9f\x8e\xae",
         "caf\xc3\xa9 \xe5\x9c\xba\xe6\x99\xaf \xf0\x9f\x8e\xae"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(player::EscapeControls(c.text), c.shown);
        const LogLine line = Line(LogChannel::Warning, c.text);
        EXPECT_EQ(player::FormatPlain(line), "W " + c.shown + "\n");
        EXPECT_THAT(player::FormatPretty(line, false), testing::EndsWith("W " + c.shown + "\n"));
        // Parsing undoes JSON's own escaping, so the backslashes compared here are characters of
        // the text itself, the same as in the other two forms.
        const auto json = nlohmann::json::parse(player::FormatJson(line));
        EXPECT_EQ(json["text"], c.shown);
    }
}

TEST(LogFormat, TagIsTheBracketedPrefixWhenThereIsOne) {
    struct Case {
        std::string text;
        const char* tag;  // nullptr: none
        std::string rest;
    };
    // A tag needs a name that is not empty, no line feed inside the brackets and a blank after
    // them. The rows without a tag break one of these or have no closed bracket, and then the text
    // stays whole. With a tag, the brackets and the blank are taken off.
    const Case cases[] = {
        {"[GameStartup] Loading scenes_core from streaming", "GameStartup",
         "Loading scenes_core from streaming"},
        {"[HotUpdateLoader] a\nb", "HotUpdateLoader", "a\nb"},
        {"[] empty", nullptr, "[] empty"},
        {"[NoBlank]after", nullptr, "[NoBlank]after"},
        {"[two\nlines] x", nullptr, "[two\nlines] x"},
        {"plain text", nullptr, "plain text"},
        {"[", nullptr, "["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto json = nlohmann::json::parse(player::FormatJson(Line(LogChannel::Info, c.text)));
        if (c.tag)
            EXPECT_EQ(json["tag"], c.tag);
        else
            EXPECT_TRUE(json["tag"].is_null());
        EXPECT_EQ(json["text"], c.rest);
    }
}

TEST(LogFormat, JsonCarriesTimeFrameThreadAndLevel) {
    setenv("TZ", "Asia/Kolkata", 1);  // +05:30: the offset's minutes count
    tzset();
    const auto time = std::chrono::system_clock::time_point{
        std::chrono::microseconds{1'766'610'303'120'345}};  // 2025-12-24T21:05:03.120345Z
    const LogLine line{LogChannel::Error, "[X] y", time, 42, "main"};
    const auto json = nlohmann::json::parse(player::FormatJson(line));
    // 21:05:03 UTC plus 5:30 is 02:35:03 on the next day, so the date has to move along with the
    // hour.
    EXPECT_EQ(json["time"], "2025-12-25T02:35:03.120345+05:30");
    EXPECT_EQ(json["frame"], 42);
    EXPECT_EQ(json["thread"], "main");
    EXPECT_EQ(json["level"], "E");
    EXPECT_EQ(player::FormatJson(line).back(), '\n');
    // One microsecond before the epoch must round down to the second before it, with .999999 as
    // its fraction. Rounding towards zero would give second 0 and a negative fraction.
    EXPECT_EQ(
        player::IsoLocalTime(std::chrono::system_clock::time_point{std::chrono::microseconds{-1}}),
        "1970-01-01T05:29:59.999999+05:30");
    // The variable belongs to the whole process and would otherwise reach the tests that run after
    // this one.
    unsetenv("TZ");
    tzset();
}

TEST(LogFormat, PrettyShowsTheEntrysOwnTimeAndColoursOnlyWhenAsked) {
    setenv("TZ", "UTC", 1);
    tzset();
    const auto time =
        std::chrono::system_clock::time_point{std::chrono::milliseconds{1'766'610'303'120}};
    const LogLine line{LogChannel::Error, "[HotUpdateLoader] broken", time, 4, "main"};
    // The frame is padded to six places. The colour is reset before the line feed, so it does not
    // run on into the next line.
    EXPECT_EQ(player::FormatPretty(line, true),
              "\033[31m[     4 21:05:03.120] E [HotUpdateLoader] broken\033[0m\n");
    EXPECT_EQ(player::FormatPretty(line, false),
              "[     4 21:05:03.120] E [HotUpdateLoader] broken\n");
    unsetenv("TZ");
    tzset();
}

}  // namespace
