// The trace recorder: what it keeps while on and off, and the trace-event JSON it writes.
#include "core/Trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Error.h"

namespace {

using nlohmann::json;

// Serializes and parses the whole recording again on each call, so the result covers what was
// recorded up to that moment. json::parse throws on malformed text, so calling this also checks
// the syntax. Matches keep their order in traceEvents, which lets tests address them by index.
std::vector<json> Events(std::string_view phase) {
    std::vector<json> out;
    const json trace = json::parse(core::Trace::ToJson());
    for (const json& event : trace["traceEvents"])
        if (event["ph"] == std::string(phase))
            out.push_back(event);
    return out;
}

class TraceTest : public testing::Test {
  protected:
    void TearDown() override {
        // The recorder is static and outlives the fixture. Start empties it, and Stop then leaves
        // it off for the next test.
        core::Trace::Start();  // drops what a test recorded
        core::Trace::Stop();
    }
};

TEST_F(TraceTest, RecordsNothingWhileOffAndStartDropsEarlierEvents) {
    core::Trace::Stop();
    { core::TraceSpan span("while off"); }
    core::Trace::Instant("while off");
    core::Trace::Start();
    EXPECT_TRUE(Events("X").empty());
    EXPECT_TRUE(Events("i").empty());

    { core::TraceSpan span("kept"); }
    // No Stop comes before this second Start: restarting a running recording also empties it, so
    // the finished "kept" span is gone.
    core::Trace::Start();
    EXPECT_TRUE(Events("X").empty());
}

TEST_F(TraceTest, NestedSpansAreCompleteEventsWithTheirDetail) {
    core::Trace::Start();
    {
        // Locals are destroyed in reverse order, so inner ends before outer. The checks below
        // still expect outer at index 0: spans come out by when they began, not by when they
        // ended.
        core::TraceSpan outer("module load", "Assembly-CSharp");
        core::TraceSpan inner("signature check");
    }
    const auto spans = Events("X");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]["name"], "module load");
    EXPECT_EQ(spans[0]["args"]["detail"], "Assembly-CSharp");
    EXPECT_EQ(spans[1]["name"], "signature check");
    const double outerEnd = spans[0]["ts"].get<double>() + spans[0]["dur"].get<double>();
    const double innerEnd = spans[1]["ts"].get<double>() + spans[1]["dur"].get<double>();
    EXPECT_LE(spans[0]["ts"].get<double>(), spans[1]["ts"].get<double>());
    EXPECT_LE(innerEnd, outerEnd);
}

TEST_F(TraceTest, SpansThatOverlapWithoutNestingBecomeAsyncPairs) {
    core::Trace::Start();
    // Two tasks on one thread: the first ends while the second is still open.
    auto first = std::make_unique<core::TraceSpan>("scene bundle load", "scenes_core");
    auto second = std::make_unique<core::TraceSpan>("essential preload");
    // The spans now overlap partly: first began earlier and ends earlier. Two complete events on
    // one thread cannot show that as nesting, so the second is expected as a "b"/"e" pair while
    // first stays an "X" event.
    first.reset();
    { core::TraceSpan nested("inside the second"); }
    second.reset();
    const auto begins = Events("b");
    const auto ends = Events("e");
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(begins[0]["name"], "essential preload");
    // The shared id is what ties the begin to its end.
    EXPECT_EQ(begins[0]["id"], ends[0]["id"]);
    EXPECT_LE(begins[0]["ts"].get<double>(), ends[0]["ts"].get<double>());
    const auto complete = Events("X");
    ASSERT_EQ(complete.size(), 2u);
    EXPECT_EQ(complete[0]["name"], "scene bundle load");
    EXPECT_EQ(complete[1]["name"], "inside the second");
}

TEST_F(TraceTest, EventsKeepTheirThreadAndThreadsTheirNames) {
    core::Trace::Start();
    core::Trace::NameThread("main");
    core::Trace::Instant("on main");
    std::thread([] {
        core::Trace::NameThread("worker 1");
        EXPECT_EQ(core::Trace::ThreadName(), "worker 1");
        core::TraceSpan span("bundle open");
    }).join();
    // This thread never names itself, so it must get a generated name.
    std::thread([] {
        EXPECT_THAT(core::Trace::ThreadName(), testing::StartsWith("thread "));
    }).join();
    // Metadata events map a thread id to its name. Looking up an unknown id yields an empty
    // string, so a missing name fails the comparisons below instead of crashing.
    std::map<int, std::string> names;
    for (const json& m : Events("M"))
        names[m["tid"]] = m["args"]["name"];
    const auto instants = Events("i");
    const auto spans = Events("X");
    ASSERT_EQ(instants.size(), 1u);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(names[instants[0]["tid"]], "main");
    EXPECT_EQ(names[spans[0]["tid"]], "worker 1");
}

TEST_F(TraceTest, AnyTextStaysValidJson) {
    core::Trace::Start();
    // The length is given because the text holds a NUL, where a plain literal conversion would
    // stop. The bytes \xff and \xc3 before " ok" are invalid UTF-8, while \xc3\xa9 is a valid
    // character.
    const std::string hostile =
        std::string("quote\" back\\ esc\x1b nul\0 bad\xff\xc3 ok\xc3\xa9", 33);
    core::Trace::Instant("log", {{"text", hostile}, {hostile, "key"}});
    { core::TraceSpan span(hostile, hostile); }
    const auto instants = Events("i");
    ASSERT_EQ(instants.size(), 1u);
    // Each of the two invalid bytes becomes the three-byte replacement character, so 33 bytes grow
    // to 33 - 2 + 6 = 37. The NUL, the escape byte and the valid character come back unchanged.
    EXPECT_EQ(
        instants[0]["args"]["text"],
        std::string("quote\" back\\ esc\x1b nul\0 bad\xef\xbf\xbd\xef\xbf\xbd ok\xc3\xa9", 37));
}

TEST_F(TraceTest, AnOpenSpanIsWrittenUpToTheMomentOfWritingAndAnOldOneIsIgnored) {
    core::Trace::Start();
    auto old = std::make_unique<core::TraceSpan>("from before");
    core::Trace::Start();
    old.reset();  // begun in the dropped recording: ends nothing of this one
    // Stays in scope past the Events call, so it has no end yet when the JSON is written.
    core::TraceSpan open("still open");
    const auto spans = Events("X");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]["name"], "still open");
    EXPECT_GE(spans[0]["dur"].get<double>(), 0.0);
}

TEST_F(TraceTest, WriteJsonReplacesTheFileOrThrows) {
    core::Trace::Start();
    { core::TraceSpan span("written"); }
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("trace-test-" + std::to_string(::getpid()) + ".json");
    core::Trace::WriteJson(path.string());
    std::ifstream in(path);
    int spans = 0;
    const json trace = json::parse(in);
    for (const json& event : trace["traceEvents"])
        spans += event["ph"] == "X" && event["name"] == "written";
    EXPECT_EQ(spans, 1);
    std::filesystem::remove(path);
    // The parent directory does not exist, so the file cannot be created, and the failure must
    // surface as an exception.
    EXPECT_THROW(core::Trace::WriteJson("/nonexistent-dir/trace.json"), core::Error);
}

}  // namespace
