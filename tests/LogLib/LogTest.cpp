/*
 * Checks which lines the log facility writes to the engine's log: prefix, tag, channel, and the
 * caller's stack where a record has one. The fixture starts each test without an instance, pins
 * the local time and captures the engine's lines, so that whole texts can be compared. Stack tests
 * get their frames from real call chains, from hand-made frames and, when LOG_CALLER_SOURCE is
 * defined, from a module loaded from bytes. Several of them compute a call's line as __LINE__ + 1,
 * so nothing may be put between such a line and the call after it.
 */
#include "LogLib/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogLib/LogTagInfo.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/File.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/Object.h"
#include "tailcall/TailCallers.h"
#include "testing/LogTestPeer.h"
#ifdef LOG_CALLER_SOURCE
#include "runtime/Runtime.h"
#include "runtime/Settings.h"
#include "testing/EngineTestPeer.h"
#include "testing/RuntimeTestPeer.h"
#endif

namespace logtest {

using aot::eLogLevel;
using aot::Log;
using engine::LogChannel;

// A tag provider with a constant answer, which makes the place of the tag visible in an expected
// line.
class FixedTag : public aot::ILogTagInfo {
  public:
    explicit FixedTag(std::string tag) : tag_(std::move(tag)) {}
    std::string GetTag() override { return tag_; }

  private:
    std::string tag_;
};

// A fresh instance, a fixed local time and a capture of every engine log line.
class LogFixture : public ::testing::Test {
  protected:
    LogFixture() : useClock_(clock_) {
        // Switches and tag provider belong to the instance, so dropping it here keeps one test's
        // settings out of the next.
        Log::Destroy();
        // Year, month, day, hour, minute, second, millisecond: this time reads "03/07
        // 14:05:09.042" in the expected lines.
        clock_.SetLocal({2026, 3, 7, 14, 5, 9, 42});
    }
    ~LogFixture() override { Log::Destroy(); }

    std::vector<engine::LogEntry> Lines() const { return capture_.entries(); }

    // The order of these members matters: useClock_ is built from clock_, so clock_ has to be
    // constructed before it and destroyed after it.
    core::TestClock clock_;
    core::ScopedClock useClock_;
    engine::LogCapture capture_;
};

// Splits at line feeds and keeps empty pieces, so a trailing feed stays visible: "a\n" gives "a"
// and "", and an empty text gives one empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        // Without a further feed, end is npos and serves as the count, which makes substr take the
        // rest. For "a\nb" the first pass takes one character from 0, and the second takes
        // everything from 2.
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// The prefix of an Info line at the fixture's time. The expected texts repeat it after each line
// feed, because every line of a message gets its own.
constexpr const char* kAt = "[I] 03/07 14:05:09.042 : ";

// One call and the single engine line it must produce. The call receives the fresh instance so
// that it can set switches or a tag provider before it logs.
struct LineCase {
    const char* name;
    std::function<void(Log&)> call;
    LogChannel channel;
    std::string text;
};

// Records whose switch is off or that never carry a stack: the whole line is known.
TEST_F(LogFixture, RecordsPackToTheirExactLines) {
    // Each case must give exactly one engine entry, even when its text has several lines. In the
    // variadic case 2.25 with one decimal reads 2.3, so a half is rounded away from zero and not
    // to the even digit.
    const LineCase cases[] = {
        {"plain I", [](Log&) { Log::I("hello"); }, LogChannel::Info,
         "[I] 03/07 14:05:09.042 : hello"},
        {"Info keeps items verbatim", [](Log&) { Log::Info("x={0} {{"); }, LogChannel::Info,
         std::string(kAt) + "x={0} {{"},
        {"empty list keeps items verbatim", [](Log&) { Log::I("x={0}", {}); }, LogChannel::Info,
         std::string(kAt) + "x={0}"},
        {"list",
         [](Log&) {
             // The 3 in {1,3} is a minimum width with the text set to the right, so "a" is padded
             // with two spaces.
             Log::I("x={0} y={1,3}", {5, "a"});
         },
         LogChannel::Info, std::string(kAt) + "x=5 y=  a"},
        {"variadic", [](Log&) { Log::I("x={0} {1:F1}", 5, 2.25); }, LogChannel::Info,
         std::string(kAt) + "x=5 2.3"},
        {"Info takes the string form", [](Log&) { Log::Info(1.5); }, LogChannel::Info,
         std::string(kAt) + "1.5"},
        {"two lines", [](Log&) { Log::I("a\nb"); }, LogChannel::Info,
         std::string(kAt) + "a\n" + kAt + "b"},
        {"trailing line feed", [](Log&) { Log::I("a\n"); }, LogChannel::Info,
         std::string(kAt) + "a\n" + kAt},
        {"carriage return is content", [](Log&) { Log::I("a\r\nb\r"); }, LogChannel::Info,
         std::string(kAt) + "a\r\n" + kAt + "b\r"},
        {"empty message", [](Log&) { Log::I(""); }, LogChannel::Info, kAt},
        {"I never gets the tag",
         [](Log& log) {
             log.SetTagInfo(std::make_shared<FixedTag>("TAG|"));
             Log::I("i");
         },
         LogChannel::Info, std::string(kAt) + "i"},
        {"W, switch off",
         [](Log& log) {
             // With the switch on, stack lines would follow the message and the whole text could
             // not be written down here. The expected line also has no "TAG|", although a provider
             // is set.
             log.OpenWarningLevel = false;
             log.SetTagInfo(std::make_shared<FixedTag>("TAG|"));
             Log::W("careful {0}", {1});
         },
         LogChannel::Warning, "[W] 03/07 14:05:09.042 : careful 1"},
        {"E, switch off, tag first",
         [](Log& log) {
             log.OpenErrorLevel = false;
             log.SetTagInfo(std::make_shared<FixedTag>("TAG|"));
             // The tag belongs to the message and not to the prefix: it stands once, before
             // "boom", while the second line has the prefix alone.
             Log::E("boom\nagain");
         },
         LogChannel::Error, "[E] 03/07 14:05:09.042 : TAG|boom\n[E] 03/07 14:05:09.042 : again"},
        {"E, default tag adds nothing",
         [](Log& log) {
             log.OpenErrorLevel = false;
             Log::E("boom");
         },
         LogChannel::Error, "[E] 03/07 14:05:09.042 : boom"},
        {"Exception is E on the error channel",
         [](Log& log) {
             // This record has a switch of its own, apart from OpenErrorLevel, but shares the
             // letter E and the error channel.
             log.OpenExceptionLevel = false;
             log.SetTagInfo(std::make_shared<FixedTag>("T:"));
             Log::F("{0} thrown", "oops");
         },
         LogChannel::Error, "[E] 03/07 14:05:09.042 : T:oops thrown"},
        {"missing provider is ignored",
         [](Log& log) {
             log.OpenErrorLevel = false;
             log.SetTagInfo(std::make_shared<FixedTag>("kept|"));
             // Passing null leaves the earlier provider in place, so "kept|" still appears.
             log.SetTagInfo(nullptr);
             Log::E("e");
         },
         LogChannel::Error, "[E] 03/07 14:05:09.042 : kept|e"},
        {"unknown level 5 carries the tag, no stack",
         [](Log& log) {
             log.SetTagInfo(std::make_shared<FixedTag>("TAG|"));
             // A value outside the named levels is still written, as a warning with a notice in
             // front. The bracket holds the first character of the level's number, here 5; for -7
             // it is the minus sign.
             log.Print(static_cast<eLogLevel>(5), "x={0}", {1});
         },
         LogChannel::Warning, "unknown log(level:5): [5] 03/07 14:05:09.042 : TAG|x=1"},
        {"unknown level 0 has no tag",
         [](Log& log) {
             log.SetTagInfo(std::make_shared<FixedTag>("TAG|"));
             log.Print(static_cast<eLogLevel>(0), "x");
         },
         LogChannel::Warning, "unknown log(level:0): [0] 03/07 14:05:09.042 : x"},
        {"negative level's letter is its sign",
         [](Log& log) { log.Print(static_cast<eLogLevel>(-7), "x"); }, LogChannel::Warning,
         "unknown log(level:-7): [-] 03/07 14:05:09.042 : x"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, because the calls change switches and the tag provider,
        // and those changes would otherwise reach the cases that follow.
        Log::Destroy();
        Log& log = Log::GetInstance();
        capture_.Clear();
        c.call(log);
        auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].channel, c.channel);
        EXPECT_EQ(lines[0].text, c.text);
    }
}

TEST_F(LogFixture, InfoRecordsNeverCarryTheStack) {
    Log& log = Log::GetInstance();
    // The switch is on, so the missing stack comes from the level itself and not from a setting.
    ASSERT_TRUE(log.OpenInfoLevel);
    Log::I("a");
    log.Print(eLogLevel::Info, "b");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(kAt) + "a");
    EXPECT_EQ(lines[1].text, std::string(kAt) + "b");
}

TEST_F(LogFixture, TimeTextIsMonthDayAndMillisecondsWithoutYear) {
    struct Case {
        core::LocalTime time;
        const char* prefix;
    };
    // The values are chosen for padding: single digits are filled to two places and milliseconds
    // to three, so 7 reads "007". The last case has midnight as 00.
    const Case cases[] = {
        {{2026, 2, 1, 9, 5, 3, 7}, "[I] 02/01 09:05:03.007 : t"},
        {{1999, 12, 31, 23, 59, 59, 999}, "[I] 12/31 23:59:59.999 : t"},
        {{2026, 1, 1, 0, 0, 0, 0}, "[I] 01/01 00:00:00.000 : t"},
    };
    // The instance has to exist before the loop, because formatted calls made without one are
    // dropped.
    Log::GetInstance();
    for (const Case& c : cases) {
        capture_.Clear();
        clock_.SetLocal(c.time);
        Log::I("t");
        ASSERT_EQ(Lines().size(), 1u);
        EXPECT_EQ(Lines()[0].text, c.prefix);
    }
}

TEST_F(LogFixture, DestroyDropsFormattedCallsUntilANewInstanceWithDefaults) {
    Log& first = Log::GetInstance();
    first.OpenWarningLevel = false;
    first.SetTagInfo(std::make_shared<FixedTag>("TAG|"));
    Log::Destroy();

    // With no instance these calls write nothing, and they do not create one either.
    Log::I("dropped {0}", {1});
    Log::Info("dropped");
    Log::W("dropped");
    Log::E("dropped");
    Log::F("dropped");
    EXPECT_TRUE(Lines().empty());

    // A reference kept from before still works, as the instance it names: it is forgotten,
    // not freed.
    first.Print(eLogLevel::Warning, "stale");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].text, "[W] 03/07 14:05:09.042 : stale");
    // Removes the "stale" line, so that the count further down covers just the new instance's
    // record.
    capture_.Clear();

    Log& second = Log::GetInstance();
    // The old object has not been freed, so its address cannot have been reused and differing
    // addresses do prove a new instance.
    EXPECT_NE(&second, &first);
    EXPECT_EQ(&second, &Log::Instance());
    EXPECT_TRUE(second.OpenInfoLevel && second.OpenWarningLevel && second.OpenErrorLevel &&
                second.OpenExceptionLevel);
    Log::W("back");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    auto packed = SplitLines(lines[0].text);
    EXPECT_EQ(packed[0], "[W] 03/07 14:05:09.042 : back");  // no tag
    EXPECT_GT(packed.size(), 1u) << "the new instance's warning switch is on";
}

// Repeats the race for 20 rounds, each starting without an instance, since a single round could
// pass by lucky timing.
TEST_F(LogFixture, ThreadsRacingForTheFirstInstanceAllGetTheSameOne) {
    for (int round = 0; round < 20; ++round) {
        Log::Destroy();
        std::atomic<bool> go{false};
        std::vector<Log*> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            // t is captured by value because the loop goes on changing it. Each thread writes its
            // own slot of seen, so the slots need no lock.
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                seen[t] = &Log::GetInstance();
            });
        }
        // Releases the waiting threads together, which makes their first calls overlap as far as
        // possible.
        go = true;
        // The joins come before seen is read; they make the threads' writes visible here.
        for (auto& thread : threads)
            thread.join();
        for (Log* log : seen)
            ASSERT_EQ(log, seen[0]) << "round " << round;
        EXPECT_EQ(&Log::GetInstance(), seen[0]);
    }
}

// The fixture has dropped the instance and nothing here creates one. The braces and the trailing
// line feed come through as given, without prefix or formatting.
TEST_F(LogFixture, PlainWarningAndErrorNeedNoInstanceAndWriteTheTextUnchanged) {
    engine::Object context("Panel");
    Log::Warning("plain {0}\n");
    Log::Error("bad", &context);
    Log::Error(42);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].channel, LogChannel::Warning);
    EXPECT_EQ(lines[0].text, "plain {0}\n");
    EXPECT_EQ(lines[0].contextName, "");
    EXPECT_EQ(lines[1].channel, LogChannel::Error);
    EXPECT_EQ(lines[1].text, "bad");
    EXPECT_EQ(lines[1].contextName, "Panel");
    EXPECT_EQ(lines[1].contextId, context.instanceId());
    EXPECT_EQ(lines[2].text, "42");
}

TEST_F(LogFixture, FailedRecordsReachTheCallerAndWriteNothing) {
    Log& log = Log::GetInstance();
    // Keeps the stack off the last error record, so that its whole text can be compared.
    log.OpenErrorLevel = false;
    // Four ways for a format to fail: an index beyond the single argument, an item that is not
    // closed, a lone closing brace, and a format letter that integers do not have.
    EXPECT_THROW(Log::E("{1}", {5}), core::FormatError);
    EXPECT_THROW(Log::I("{0", {5}), core::FormatError);
    EXPECT_THROW(Log::W("}", 5), core::FormatError);
    EXPECT_THROW(log.Print(eLogLevel::Exception, "{0:Q}", {1}), core::FormatError);
    // A provider set to null by hand, as opposed to through SetTagInfo.
    log.TagInfo = nullptr;
    EXPECT_THROW(Log::E("tagged"), core::NullReferenceError);
    // A record that fails leaves no partial line behind; the error reaches the caller instead.
    EXPECT_TRUE(Lines().empty());
    Log::I("untagged levels need no provider");
    // A provider has to be back in place before the next error record, which would otherwise throw
    // as the one above did.
    log.SetTagInfo(std::make_shared<aot::LogTagInfo>());
    // The reused builders hold nothing of the failed records.
    Log::E("ok {0}", {1});
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(kAt) + "untagged levels need no provider");
    EXPECT_EQ(lines[1].text, "[E] 03/07 14:05:09.042 : ok 1");
}

TEST_F(LogFixture, AListenerMayLogThroughTheFacilityWhileARecordIsWritten) {
    Log::GetInstance().OpenWarningLevel = false;
    // The nested record is a warning too and calls this listener again; without the flag it would
    // log without end.
    bool inside = false;
    auto nested = engine::EngineLog::AddListener([&](const engine::LogEntry& e) {
        if (inside || e.channel != LogChannel::Warning)
            return;
        inside = true;
        Log::W("nested");
        inside = false;
    });
    Log::W("outer {0}", {1});
    auto lines = Lines();
    // The nested record is made while the outer call is still running. Both arrive whole and in
    // order, so the inner one has not overwritten the text of the outer one.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "[W] 03/07 14:05:09.042 : outer 1");
    EXPECT_EQ(lines[1].text, "[W] 03/07 14:05:09.042 : nested");
}

// --- the caller's stack -------------------------------------------------------------------

// A real call chain with known lines: Outer calls Inner, which logs.
struct Chain {
    // Both lines are filled in when the chain runs, so the expected frames follow the code when it
    // moves within the source.
    static int innerLogLine;
    static int outerCallLine;
    // Inlining could merge this function into its caller; noinline gives it a frame of its own to
    // be found in the stack.
    [[gnu::noinline]] static void Inner(int depth, double scale) {
        // The + 1 stands for the very next line, so the log call must stay directly below.
        innerLogLine = __LINE__ + 1;
        Log::W("deep {0} {1}", depth, scale);
    }
    [[gnu::noinline]] static void Outer(int depth, double scale) {
        outerCallLine = __LINE__ + 1;
        Inner(depth + 1, scale * 2);
        asm volatile("");  // keeps the call from becoming a tail call
    }
};
int Chain::innerLogLine = 0;
int Chain::outerCallLine = 0;

// Builds the expected text of one stack line. It suits functions defined in this source, because
// __FILE__ names this one.
std::string Frame(const char* method, int line) {
    return std::string(method) + "(at " + __FILE__ + ":" + std::to_string(line) + ")";
}

TEST_F(LogFixture, StackTextNamesTheCallersWithParameterTypesFilesAndLines) {
    Log::GetInstance();
    // The call must stay on the next line, as in Chain.
    const int testLine = __LINE__ + 1;
    Chain::Outer(2, 0.5);
    asm volatile("");

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, LogChannel::Warning);
    auto packed = SplitLines(lines[0].text);
    // At least five lines: the message, Inner, Outer, the test body and one or more frames of the
    // test runner.
    ASSERT_GE(packed.size(), 5u) << lines[0].text;
    // Outer(2, 0.5) passes on 2 + 1 and 0.5 * 2, and the double 1.0 is written as "1".
    EXPECT_EQ(packed[0], "[W] 03/07 14:05:09.042 : deep 3 1");
    EXPECT_EQ(packed[1], Frame("logtest::Chain::Inner(int, double)", Chain::innerLogLine));
    EXPECT_EQ(packed[2], Frame("logtest::Chain::Outer(int, double)", Chain::outerCallLine));
    EXPECT_EQ(packed[3],
              Frame("logtest::LogFixture_StackTextNamesTheCallersWithParameterTypesFilesAndLines_"
                    "Test::TestBody()",
                    testLine));
    for (const std::string& line : packed) {
        EXPECT_EQ(line.find("aot::Log::"), std::string::npos) << "own frame shown: " << line;
        EXPECT_EQ(line.find("\n"), std::string::npos);
    }
    // The stack ends at the outermost frame inside main (gtest's runner): main and the C
    // runtime's start that calls it are left out.
    EXPECT_TRUE(packed.back().starts_with("testing::UnitTest::Run()(at ")) << lines[0].text;
    for (const std::string& line : packed)
        EXPECT_FALSE(line.starts_with("::main(") || line.starts_with("::_start(") ||
                     line.starts_with("::__libc_start"))
            << lines[0].text;
}

// Uses hand-made frames, because a real stack cannot be made to hold a nameless frame or a chosen
// order of own and foreign ones.
TEST_F(LogFixture, StackTextSkipsOwnFramesAndFramesWithoutAMethod) {
    auto frame = [](const char* type, const char* method, std::vector<std::string> params,
                    const char* file, int line) {
        core::StackFrame f;
        f.declaringType = type;
        f.method = method;
        f.parameterTypes = std::move(params);
        f.file = file;
        f.line = line;
        return f;
    };
    const auto game = frame("game::Hud", "Show", {"int", "std::string const&"}, "hud.cpp", 12);
    // A function without a declaring type still gets the two colons, as in "::RunFrame()".
    const auto freeFn = frame("", "RunFrame", {}, "main.cpp", 40);
    const auto own = frame("aot::Log", "W", {}, "Log.h", 9);
    const auto noMethod = frame("", "", {}, "", 0);
    // The declaring type merely begins with "aot::Log". It must be shown, so own frames are told
    // by the whole type name and not by its beginning.
    const auto nested = frame("aot::Log::Inner", "X", {}, "x.cpp", 1);
    struct Case {
        const char* name;
        std::vector<core::StackFrame> frames;
        const char* text;
    };
    const Case cases[] = {
        {"shown frames",
         {game, freeFn},
         "game::Hud::Show(int, std::string const&)(at hud.cpp:12)\n::RunFrame()(at main.cpp:40)"},
        {"own frames first",
         {own, own, game},
         "game::Hud::Show(int, std::string const&)(at "
         "hud.cpp:12)"},
        // The line feed follows the position, not the frames shown: a skipped last frame
        // leaves it in place.
        {"skipped last position",
         {game, noMethod},
         "game::Hud::Show(int, std::string const&)(at hud.cpp:12)\n"},
        {"own frame last", {freeFn, own}, "::RunFrame()(at main.cpp:40)\n"},
        {"another type under Log's name is not Log", {nested}, "aot::Log::Inner::X()(at x.cpp:1)"},
        {"no frames", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto trace = core::StackTrace::FromFrames(c.frames);
        // Old content that has to disappear: the text replaces what the builder held and is not
        // added to it. The "no frames" case would expose a leftover at once.
        std::string builder = "stale";
        aot::LogTestPeer::GetStackStr(builder, &trace);
        EXPECT_EQ(builder, c.text);
    }
    std::string builder = "stale";
    aot::LogTestPeer::GetStackStr(builder, nullptr);
    // A missing trace gives a fixed word, whereas a trace with no frames gives an empty text.
    EXPECT_EQ(builder, "NullStack");
}

// Stands for HelpOutLog and PrintRecord, the two frames a record's stack text leaves out.
struct TwoFramesDeep {
    [[gnu::noinline]] static core::StackAddresses Capture() {
        // Keeping the result in a local and ending with the asm statement prevents a tail call,
        // which would remove one of the two frames to be skipped.
        auto addresses = Inner();
        asm volatile("");
        return addresses;
    }
    [[gnu::noinline]] static core::StackAddresses Inner() {
        auto addresses = core::StackTrace::CaptureAddresses();
        asm volatile("");
        return addresses;
    }
};

// A record's stack is unwound when it is made and symbolised only when its text is read:
// an Info record, which never shows it, is packed without reading any debug information.
TEST_F(LogFixture, StackTextIsMadeOnItsFirstReadOnly) {
    aot::LogMessage info;
    // Null means that no stack was asked for. Once the flag is set, a record without addresses
    // gives "NullStack" instead.
    EXPECT_EQ(info.stackStr(), nullptr) << "no capture asked for: no text";
    info.stackCaptured = true;
    ASSERT_NE(info.stackStr(), nullptr);
    EXPECT_EQ(*info.stackStr(), "NullStack");

    aot::LogMessage record;
    record.stackCaptured = true;
    // The two innermost captured frames are Inner and Capture. The record leaves out exactly two,
    // so its text begins with this test's body.
    record.stack = TwoFramesDeep::Capture();
    const std::string* first = record.stackStr();
    ASSERT_NE(first, nullptr);
    // Compares pointers and not texts: the second read must return the same string object.
    EXPECT_EQ(first, record.stackStr()) << "made once, then kept";
    EXPECT_TRUE(first->starts_with(
        "logtest::LogFixture_StackTextIsMadeOnItsFirstReadOnly_Test::TestBody()(at " __FILE__))
        << *first;
}

// Callers compiled as the game's modules are (-O2), where a log call that ends a function
// would become a jump and take the function's own frame with it.
TEST_F(LogFixture, ACallInTailPositionOfAnOptimisedCallerKeepsTheCallersFrame) {
    Log::GetInstance().SetTagInfo(std::make_shared<FixedTag>(""));
    // The expected line numbers come from constants beside the callers, since those functions are
    // compiled from another source.
    struct Case {
        const char* name;
        void (*call)();
        const char* frame;
        int line;
    };
    const Case cases[] = {
        {"W", ::WarnLast, "::WarnLast()", tailcall::kWarnLine},
        {"E in a member", tailcall::Reporter::FailLast, "tailcall::Reporter::FailLast()",
         tailcall::kFailLine},
        {"F with arguments", tailcall::ThrowLast, "tailcall::ThrowLast()", tailcall::kThrowLine},
        {"Print", tailcall::PrintLast, "tailcall::PrintLast()", tailcall::kPrintLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        c.call();
        auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        auto packed = SplitLines(lines[0].text);
        // At least three lines: the message, the function that ends in the log call, and this test
        // as its caller.
        ASSERT_GE(packed.size(), 3u) << lines[0].text;
        // If the call had become a jump, the caller's frame would be gone and the test's own frame
        // would stand here.
        EXPECT_EQ(packed[1], std::string(c.frame) + "(at " + tailcall::kSource + ":" +
                                 std::to_string(c.line) + ")")
            << lines[0].text;
        EXPECT_TRUE(packed[2].starts_with("logtest::LogFixture_ACallInTailPosition")) << packed[2];
    }
}

TEST_F(LogFixture, ErrorAndExceptionRecordsCarryTagThenStackDirectPrintToo) {
    Log& log = Log::GetInstance();
    log.SetTagInfo(std::make_shared<FixedTag>("[uid 7] "));
    const int eLine = __LINE__ + 1;
    Log::E("first\nsecond");
    const int printLine = __LINE__ + 1;
    log.Print(eLogLevel::Exception, "ex {0}", {"x"});
    asm volatile("");

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string body =
        "logtest::LogFixture_ErrorAndExceptionRecordsCarryTagThenStackDirectPrintToo_Test::"
        "TestBody()";
    auto e = SplitLines(lines[0].text);
    // The message takes two lines, so its stack begins at index 2. The second record has a
    // one-line message, and its stack begins at index 1.
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(lines[0].channel, LogChannel::Error);
    EXPECT_EQ(e[0], "[E] 03/07 14:05:09.042 : [uid 7] first");
    EXPECT_EQ(e[1], "[E] 03/07 14:05:09.042 : second");
    EXPECT_EQ(e[2], Frame(body.c_str(), eLine));
    auto f = SplitLines(lines[1].text);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(lines[1].channel, LogChannel::Error);
    EXPECT_EQ(f[0], "[E] 03/07 14:05:09.042 : [uid 7] ex x");
    EXPECT_EQ(f[1], Frame(body.c_str(), printLine));
}

#ifdef LOG_CALLER_SOURCE
// The line of the module's source that carries `marker`; 0 when none does.
int MarkedLine(const char* marker) {
    std::ifstream source(LOG_CALLER_SOURCE);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
        if (line.find(marker) != std::string::npos)
            return number;
    }
    return 0;
}

TEST_F(LogFixture, StackTextShowsTheFramesOfAHotUpdateModuleLoadedFromBytes) {
    runtime::Settings settings;
    // The key is configured before the module is loaded, so that the runtime can check the
    // module's signature against it.
    settings.AddTrustedKeyFile(LOG_CALLER_TRUSTED_KEY);
    runtime::Runtime& rt = runtime::Runtime::Instance();
    rt.Configure(settings);
    const runtime::Module& module =
        rt.LoadModule(core::File::ReadAllBytes(LOG_CALLER_DIR "/LogCaller.dll"),
                      core::File::ReadAllBytes(LOG_CALLER_DIR "/LogCaller.pdb"));
    // A module loaded from bytes has no path, so its frames cannot be resolved by opening a module
    // file at its location.
    ASSERT_EQ(module.Location(), "");
    const runtime::Type* probe = module.GetType("Game.Diag.Probe");
    ASSERT_NE(probe, nullptr);

    engine::EngineTestPeer::Reset();
    Log::GetInstance();
    engine::GameObject::Create("host")->AddComponent(probe->CreateInstance());  // runs Awake
    asm volatile("");

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    auto packed = SplitLines(lines[0].text);
    ASSERT_GE(packed.size(), 4u) << lines[0].text;
    EXPECT_EQ(packed[0], "[W] 03/07 14:05:09.042 : code 7 at awake");
    auto frame = [](const char* method, const char* marker) {
        return std::string(method) + "(at " + LOG_CALLER_SOURCE + ":" +
               std::to_string(MarkedLine(marker)) + ")";
    };
    EXPECT_EQ(packed[1],
              frame("game::diag::Reporter::Report(int, std::string_view)", "// marker: log call"));
    EXPECT_EQ(packed[2], frame("game::diag::Probe::Awake()", "// marker: report call"));
    // The engine's frames lead back to this test.
    bool reachesTest = false;
    // Searches the whole stack, because the number of engine frames between Awake and this test is
    // not part of what is checked.
    for (const std::string& line : packed) {
        if (line.rfind("logtest::LogFixture_StackTextShowsTheFramesOfAHotUpdateModule", 0) == 0)
            reachesTest = true;
    }
    EXPECT_TRUE(reachesTest) << lines[0].text;

    // Undoes the shared state for later tests. The engine is reset first, because the object
    // created above has a component whose type comes from the module that the runtime then
    // forgets.
    engine::EngineTestPeer::Reset();
    runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    rt.Configure({});
}

// The first stack read in a module whose symbols are refused tells the refusal on the
// engine's log while the record's stack text is made; a listener that relays it through the
// facility writes a record of its own, and the record being made keeps its own prefix and
// text. In a process of its own: a module loads once per process.
TEST_F(LogFixture, AWarningRelayedWhileTheStackTextIsMadeLeavesTheRecordWhole) {
    // The threadsafe style runs the test program anew for the child, which therefore starts with
    // no module loaded. A plain fork would inherit whatever earlier tests had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            runtime::Settings settings;
            settings.AddTrustedKeyFile(LOG_CALLER_TRUSTED_KEY);
            runtime::Runtime::Instance().Configure(settings);
            std::vector<std::uint8_t> symbols =
                core::File::ReadAllBytes(LOG_CALLER_DIR "/LogCaller.pdb");
            symbols.push_back(0);  // no longer the bytes that the signer bound to the image
            const runtime::Module& module = runtime::Runtime::Instance().LoadModule(
                core::File::ReadAllBytes(LOG_CALLER_DIR "/LogCaller.dll"), std::move(symbols));
            auto relay = engine::EngineLog::AddListener([](const engine::LogEntry& e) {
                // Relays just the runtime's own warnings. The relayed record goes out on the error
                // channel, so this listener does not react to it again.
                if (e.channel == LogChannel::Warning && e.text.rfind("[Runtime] ", 0) == 0)
                    Log::E("relayed: {0}", {e.text});
            });
            Log::GetInstance();
            engine::GameObject::Create("host")->AddComponent(
                module.GetType("Game.Diag.Probe")->CreateInstance());
            bool ok = false;
            bool relayed = false;
            for (const engine::LogEntry& e : Lines()) {
                auto lines = SplitLines(e.text);
                // The probe's record has a message line and at least one frame, so a one-line
                // warning leaves ok as it was.
                if (e.channel == LogChannel::Warning && lines.size() >= 2)
                    ok = lines[0] == "[W] 03/07 14:05:09.042 : code 7 at awake" &&
                         lines[1].rfind("game::diag::Reporter::Report(", 0) == 0;
                if (e.channel == LogChannel::Error)
                    relayed = lines[0].rfind(
                                  "[E] 03/07 14:05:09.042 : relayed: [Runtime] "
                                  "symbols of module 'LogCaller' refused",
                                  0) == 0;
                // The child reports its verdict through the exit code alone; these lines on stderr
                // show what it logged when the parent's check fails.
                std::fprintf(stderr, "%s\n", e.text.c_str());
            }
            std::_Exit(ok && relayed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace logtest
