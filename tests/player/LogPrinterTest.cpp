// The player's log lines as users read them, captured from standard output.
#include "LogPrinter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/EngineLog.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

std::string Printed(player::LogStyle style, engine::LogChannel channel, const std::string& text) {
    testing::internal::CaptureStdout();
    {
        player::LogPrinter printer(style);
        engine::EngineLog::Write(channel, text);
    }
    engine::EngineLog::Write(channel, "after the printer is gone");
    return testing::internal::GetCapturedStdout();
}

TEST(LogPrinter, PlainIsTheLetterABlankAndTheTextWithItsLineFeedsUnchanged) {
    struct Case {
        engine::LogChannel channel;
        std::string text;
        std::string printed;
    };
    const Case cases[] = {
        {engine::LogChannel::Info, "[GameStartup] Shader warmup done",
         "I [GameStartup] Shader warmup done\n"},
        {engine::LogChannel::Warning, "two\nlines", "W two\nlines\n"},
        {engine::LogChannel::Error, "E\n  at f()\n", "E E\n  at f()\n\n"},
        {engine::LogChannel::Info, "", "I \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printed(player::LogStyle::Plain, c.channel, c.text), c.printed) << c.text;
}

TEST(LogPrinter, PrettyColoursTheLineAndPutsTheFrameAndTimeFirst) {
    const std::string line =
        Printed(player::LogStyle::Pretty, engine::LogChannel::Error, "[HotUpdateLoader] broken");
    EXPECT_THAT(line, StartsWith("\033[31m["));
    EXPECT_THAT(line, HasSubstr("s] E [HotUpdateLoader] broken"));
    EXPECT_THAT(line, EndsWith("\033[0m\n"));
}

}  // namespace
