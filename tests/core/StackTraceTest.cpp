#include "core/StackTrace.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/DebugInfo.h"
#include "core/Error.h"
#include "testing/StackTraceTestPeer.h"

using core::StackFrame;
using core::StackTrace;
using core::StackTraceTestPeer;

// A known chain: a member function, a free function in a namespace, one in the global
// namespace. Each records the line of its call so the expectations follow the source.
namespace stacktest {

// Atomic: the chain runs on several threads at once. The work after each call keeps it from
// becoming a tail call.
std::atomic<int> gAfterCall{0};
// Every call through the chain stores the same constant again, so threads running it together
// never change a value another thread is comparing against.
std::atomic<int> gCaptureLine{0}, gRunLine{0}, gOuterLine{0}, gInlinedLine{0};

class Widget {
  public:
    // The parameters are picked for their spelling in a demangled name: a string reference, a
    // view, a pointer and an integer. Inlining has to stay off so that the function keeps a stack
    // frame of its own.
    __attribute__((noinline)) StackTrace Run(const std::string& name, std::string_view tag,
                                             int* counter, std::size_t skip) {
        // The comma operator stores the line before the capture runs and keeps both on one source
        // line. Splitting them would make the recorded number differ from the line the debug
        // information gives for the call.
        auto trace = (gCaptureLine = __LINE__, StackTrace::Capture(skip));
        gAfterCall.fetch_add(static_cast<int>(name.size() + tag.size()) + *counter,
                             std::memory_order_relaxed);
        return trace;
    }
};

__attribute__((noinline)) StackTrace Outer(int depth, std::size_t skip) {
    Widget widget;
    int counter = depth;
    // Records in gRunLine the line at which Outer calls Run, which is the line expected for
    // Outer's own frame. The skip count travels unchanged to the innermost function.
    auto trace = (gRunLine = __LINE__, widget.Run(std::string("w"), "tag", &counter, skip));
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return trace;
}

// Has no stack frame of its own: the captured address lies in the code of HostOfInlined, so this
// function can be reported only through the inlining records in the debug information.
inline __attribute__((always_inline)) StackTrace Inlined(int value, std::size_t skip) {
    return (gInlinedLine = __LINE__, StackTrace::Capture(skip));
}

// The line of this call goes to gOuterLine; Outer, despite the similar name, uses gRunLine. The
// parameter is a long while the inlined function takes an int, so the two frames' parameter lists
// cannot be mistaken for each other.
__attribute__((noinline)) StackTrace HostOfInlined(long value, std::size_t skip) {
    auto trace = (gOuterLine = __LINE__, Inlined(static_cast<int>(value), skip));
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return trace;
}

// Kept as a real function so that it can be the first frame of the error's stack text, ahead of
// whatever called it.
[[noreturn]] __attribute__((noinline)) void Fail(const std::string& why) {
    throw core::IoError(why);
}

}  // namespace stacktest

std::atomic<int> gTopLine{0};

// Lives in the global namespace so that one link of the chain has an empty declaring type. The
// weight is truncated to the depth passed on, so 3.0 becomes 3.
__attribute__((noinline)) StackTrace TopLevel(double weight, std::size_t skip) {
    auto trace = (gTopLine = __LINE__, stacktest::Outer(static_cast<int>(weight), skip));
    stacktest::gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return trace;
}

namespace {

// Holds a pointer to the line rather than its value, because the atomics are still zero when the
// table is built and are filled only when the chain runs.
struct Expected {
    const char* declaringType;
    const char* method;
    std::vector<std::string> parameterTypes;
    const std::atomic<int>* line;
};

// Ordered from the innermost frame outwards, so index k is both the position in a full trace and
// the first frame left after skipping k. std::size_t appears as "unsigned long" because demangled
// names show the underlying type.
const Expected kChain[] = {
    {"stacktest::Widget",
     "Run",
     {"std::string const&", "std::string_view", "int*", "unsigned long"},
     &stacktest::gCaptureLine},
    {"stacktest", "Outer", {"int", "unsigned long"}, &stacktest::gRunLine},
    {"", "TopLevel", {"double", "unsigned long"}, &gTopLine},
};

void ExpectFrame(const StackFrame& frame, const Expected& expected) {
    EXPECT_EQ(frame.declaringType, expected.declaringType);
    EXPECT_EQ(frame.method, expected.method);
    EXPECT_EQ(frame.parameterTypes, expected.parameterTypes);
    EXPECT_EQ(frame.file, __FILE__);
    EXPECT_EQ(frame.line, expected.line->load());
}

}  // namespace

TEST(StackTrace, KnownChainGivesTypeMethodParametersFileAndLine) {
    auto trace = TopLevel(3.0, 0);
    // The three links of the chain plus the test body make 4; the assertion also guards the
    // indexing below.
    ASSERT_GE(trace.frames().size(), 4u);
    for (std::size_t k = 0; k < std::size(kChain); ++k) {
        SCOPED_TRACE(k);
        ExpectFrame(trace.frames()[k], kChain[k]);
    }
    // The test body that called TopLevel comes next.
    EXPECT_NE(trace.frames()[3].declaringType.find("KnownChainGives"), std::string::npos);
}

TEST(StackTrace, SkipDropsThatManyInnermostFrames) {
    // Copied into a vector by value, because frames() returns a reference into a temporary trace
    // that is gone at the end of this statement.
    const auto full = TopLevel(1.0, 0).frames();
    for (std::size_t skip = 1; skip < std::size(kChain); ++skip) {
        SCOPED_TRACE(skip);
        // With skip 1 the frame of Run is dropped and Outer comes first; with skip 2 TopLevel
        // does. The size check that follows shows that nothing else was lost.
        auto trace = TopLevel(1.0, skip);
        ExpectFrame(trace.frames().at(0), kChain[skip]);
        // The rest of the stack is the same, only shorter.
        EXPECT_EQ(trace.frames().size() + skip, full.size());
    }
    // A skip count beyond the depth of the stack gives an empty trace rather than an error.
    EXPECT_TRUE(StackTrace::Capture(100000).frames().empty());
}

TEST(StackTrace, RepeatedCaptureAtOneSiteGivesTheSameFrames) {
    std::vector<std::string> texts;
    // All four captures come from one call site, so even the line of the test body's frame is
    // equal and the complete texts can be compared.
    for (int k = 0; k < 4; ++k)
        texts.push_back(TopLevel(2.0, 0).ToString());
    for (const auto& text : texts)
        EXPECT_EQ(text, texts[0]);
    EXPECT_TRUE(texts[0].starts_with("stacktest::Widget::Run(")) << texts[0];
}

TEST(StackTrace, FunctionInlinedAtTheAddressGetsItsOwnFrame) {
    auto trace = stacktest::HostOfInlined(7, 0);
    ASSERT_GE(trace.frames().size(), 2u);
    // The inlined function counts as the inner frame and comes before the function whose code
    // contains it, although both are derived from one address.
    const auto& inlined = trace.frames()[0];
    EXPECT_EQ(inlined.declaringType, "stacktest");
    EXPECT_EQ(inlined.method, "Inlined");
    EXPECT_EQ(inlined.parameterTypes, (std::vector<std::string>{"int", "unsigned long"}));
    EXPECT_EQ(inlined.file, __FILE__);
    // The inner frame reports the line of the capture inside the inlined body, while the host
    // below reports the line where the inlined call stands.
    EXPECT_EQ(inlined.line, stacktest::gInlinedLine.load());
    const auto& host = trace.frames()[1];
    EXPECT_EQ(host.method, "HostOfInlined");
    EXPECT_EQ(host.parameterTypes, (std::vector<std::string>{"long", "unsigned long"}));
    EXPECT_EQ(host.file, __FILE__);
    EXPECT_EQ(host.line, stacktest::gOuterLine.load());

    // Skipping one frame skips the inlined function only.
    auto skipped = stacktest::HostOfInlined(7, 1);
    // A skip that counted addresses instead of frames would drop the host along with the inlined
    // function, since the two share one address.
    ASSERT_FALSE(skipped.frames().empty());
    EXPECT_EQ(skipped.frames()[0].method, "HostOfInlined");
    EXPECT_EQ(skipped.frames()[0].line, stacktest::gOuterLine.load());
}

TEST(StackTrace, ToStringWritesOneFrameALine) {
    auto trace = TopLevel(1.0, 0);
    const std::string text = trace.ToString();
    const std::string firstLine = text.substr(0, text.find('\n'));
    EXPECT_EQ(firstLine,
              "stacktest::Widget::Run(std::string const&, std::string_view, int*, "
              "unsigned long) (at " __FILE__ ":" +
                  std::to_string(stacktest::gCaptureLine.load()) + ")");
    // Newlines stand between frames and not after the last one, so 5 frames give 4 newlines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1,
              static_cast<long>(trace.frames().size()));
    EXPECT_NE(text.back(), '\n');
}

TEST(StackTrace, ErrorCarriesTheStackWhereItWasThrown) {
    try {
        stacktest::Fail("disk gone");
        FAIL() << "no throw";
    } catch (const core::Error& error) {
        EXPECT_EQ(error.message(), "disk gone");
        // The text has to start at the function that threw, not at the error's constructor or at
        // the capture code beneath it.
        const std::string& text = error.stackText();
        EXPECT_TRUE(text.starts_with("stacktest::Fail(std::string const&) (at " __FILE__ ":"))
            << text;
        // A newline means there is at least a second frame, so the callers were recorded as well
        // as the throwing function.
        EXPECT_NE(text.find("\n"), std::string::npos) << text;
    }
}

TEST(StackTrace, ErrorStackReadLaterOnOtherThreadsIsTheThrowSite) {
    // The stack is symbolised on the first read; copies of the error share it, and threads
    // racing for the first read all see the one text of the throw site.
    std::optional<core::Error> kept;
    // The error is copied out of the handler before anything asks for its text, so the first read
    // happens later, on other threads, when the throwing frames no longer exist.
    try {
        stacktest::Fail("disk gone");
    } catch (const core::Error& error) {
        kept = error;
    }
    ASSERT_TRUE(kept.has_value());
    const core::Error copy = *kept;
    // Sized up front so that each thread assigns its own element and the vector never reallocates;
    // no lock is needed.
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    // Odd threads read the copy and even ones the kept error, so the race for the first read runs
    // across two objects that share one stack.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { texts[t] = (t % 2 ? copy : *kept).stackText(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(texts[0].starts_with("stacktest::Fail(std::string const&) (at " __FILE__ ":"))
        << texts[0];
    for (const auto& text : texts)
        EXPECT_EQ(text, texts[0]);
    // Compares addresses, not contents: two equal strings built separately would fail here.
    EXPECT_EQ(&copy.stackText(), &kept->stackText());
}

TEST(StackTrace, ConcurrentCapturesAgree) {
    const std::string expected = TopLevel(4.0, 0).frames()[0].method;
    std::vector<std::thread> threads;
    // One counter per thread, each a separate int, so the threads can add to them without
    // synchronising. They are read only after the joins.
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&good, t] {
            for (int k = 0; k < 200; ++k) {
                auto trace = TopLevel(4.0, 0);
                const auto& frames = trace.frames();
                // The size test comes first and short-circuits, which keeps the indexing below in
                // range on a short trace. A fully correct round adds 1, so 200 rounds must give
                // 200.
                good[t] += frames.size() >= 3 && frames[0].method == "Run" &&
                           frames[0].line == stacktest::gCaptureLine &&
                           frames[2].method == "TopLevel";
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(good[t], 200) << "thread " << t;
}

namespace stacktest {

StackTraceTestPeer::Unwinding gUnwinding;

__attribute__((noinline)) void UnwindAtDepth(int depth) {
    if (depth == 0) {
        gUnwinding = StackTraceTestPeer::CompareUnwinders();
    } else {
        UnwindAtDepth(depth - 1);
    }
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace stacktest

// The cached steps must walk exactly the frames the C++ runtime's unwinder finds: in this
// program, through libc and libstdc++ (built without frame pointers), on other threads (whose
// stacks end elsewhere), and again once the steps are cached.
TEST(StackTrace, CachedStepsWalkTheFramesTheRuntimeFinds) {
    using stacktest::gUnwinding;
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"main thread", [] { stacktest::UnwindAtDepth(5); }},
        {"qsort callback from libc",
         [] {
             int values[] = {2, 1};
             std::qsort(values, 2, sizeof(int), [](const void* a, const void* b) {
                 stacktest::UnwindAtDepth(1);
                 return *static_cast<const int*>(a) - *static_cast<const int*>(b);
             });
         }},
        {"call_once through libstdc++ and libc",
         [] {
             std::once_flag once;
             std::call_once(once, [] { stacktest::UnwindAtDepth(2); });
         }},
        {"another thread", [] { std::thread([] { stacktest::UnwindAtDepth(3); }).join(); }},
    };
    for (const auto& [name, run] : cases) {
        for (int round = 0; round < 2; ++round) {
            gUnwinding = {};
            run();
            EXPECT_GE(gUnwinding.runtime.size(), 4u) << name;
            EXPECT_FALSE(gUnwinding.stepped.empty()) << name << ": no step for some frame";
            // The capture leaves out the C runtime's start frames at the outer end only.
            ASSERT_LT(gUnwinding.stepped.size(), gUnwinding.runtime.size()) << name;
            EXPECT_EQ(gUnwinding.stepped,
                      std::vector<std::uintptr_t>(
                          gUnwinding.runtime.begin(),
                          gUnwinding.runtime.begin() +
                              static_cast<std::ptrdiff_t>(gUnwinding.stepped.size())))
                << name << ", round " << round;
        }
    }
}

// A function of the global namespace.
__attribute__((noinline)) StackTrace FreeCapture() {
    auto trace = StackTrace::Capture();
    stacktest::gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return trace;
}

// What the C runtime runs to start the program (main, and what calls it) or a thread (its start
// routine, the clone) is left out; the frames of the code inside stay, free functions too.
TEST(StackTrace, CapturesLeaveOutTheCRuntimesStartFrames) {
    const auto check = [](const core::StackTrace& trace, const char* where) {
        ASSERT_FALSE(trace.frames().empty()) << where;
        for (const core::StackFrame& f : trace.frames()) {
            const std::string name = f.declaringType + "::" + f.method;
            for (const char* start :
                 {"::main", "::_start", "::__libc_start_main", "::__libc_start_call_main",
                  "::start_thread", "::clone", "::clone3"})
                EXPECT_NE(name, start) << where;
        }
    };
    const core::StackTrace onMain = FreeCapture();
    check(onMain, "main thread");
    ASSERT_FALSE(onMain.frames().empty());
    EXPECT_EQ(onMain.frames().front().declaringType, "");
    EXPECT_EQ(onMain.frames().front().method, "FreeCapture");
    // gtest's main calls the test runner: its frame is the last one.
    EXPECT_EQ(onMain.frames().back().declaringType, "testing::UnitTest");
    EXPECT_EQ(onMain.frames().back().method, "Run");

    core::StackTrace onThread;
    std::thread([&] { onThread = FreeCapture(); }).join();
    check(onThread, "another thread");
    ASSERT_GE(onThread.frames().size(), 2u);
    EXPECT_EQ(onThread.frames().front().method, "FreeCapture");
}

namespace stacktest {

std::atomic<std::uintptr_t> gReturnAddress{0};
std::atomic<int> gCalleeCallLine{0};

// Captures inside itself, noting where it returns to in its caller.
__attribute__((noinline)) core::StackAddresses CaptureInCallee() {
    gReturnAddress = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    auto captured = StackTrace::CaptureAddresses();
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return captured;
}

__attribute__((noinline)) core::StackAddresses CallerOfCallee() {
    auto captured = (gCalleeCallLine = __LINE__, CaptureInCallee());
    gAfterCall.fetch_add(1, std::memory_order_relaxed);
    return captured;
}

}  // namespace stacktest

// A frame's address is its call's return address less one, exactly: an address a byte further
// into the call still finds the call's line, so only the address itself shows the slip.
TEST(StackTrace, CapturedAddressIsTheReturnAddressLessOne) {
    const auto captured = stacktest::CallerOfCallee();
    const auto sites = StackTraceTestPeer::CallSites(captured);
    ASSERT_GE(sites.size(), 2u);
    // The first is inside CaptureInCallee; the second is CallerOfCallee's call of it.
    EXPECT_EQ(sites[1], stacktest::gReturnAddress.load() - 1);
    const auto trace = captured.Resolve();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.frames()[0].method, "CaptureInCallee");
    EXPECT_EQ(trace.frames()[1].method, "CallerOfCallee");
    EXPECT_EQ(trace.frames()[1].line, stacktest::gCalleeCallLine.load());
}

// libunwind defines the _Unwind_* entry points of C++ exceptions too; a throw must keep the
// compiler runtime's. The platform library names libgcc_s before libunwind, so that a program
// that names neither, or loads the library on its own, still finds libgcc_s's first.
namespace {

// Passed through the void pointer of dl_iterate_phdr: the address goes in, and the names of the
// libraries its module depends on come out.
struct Needed {
    const void* address;
    std::vector<std::string> names;
};

// Called by dl_iterate_phdr once per loaded module. Returning 0 moves on to the next module and
// any other value ends the walk, so only the module holding the address fills in the names.
int CollectNeeded(dl_phdr_info* info, std::size_t, void* data) {
    auto* needed = static_cast<Needed*>(data);
    const auto address = reinterpret_cast<std::uintptr_t>(needed->address);
    const ElfW(Dyn)* dynamic = nullptr;
    bool holds = false;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const auto& ph = info->dlpi_phdr[k];
        // Addresses in the program headers are relative to where the module was loaded, so the
        // load base is added before comparing. The upper bound is exclusive.
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && address >= start && address < start + ph.p_memsz)
            holds = true;
        if (ph.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
    }
    if (!holds || dynamic == nullptr)
        return 0;
    std::uintptr_t strings = 0;
    // The string table is looked up in a pass of its own, because the dynamic section may list the
    // needed libraries before the entry that locates their names.
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB)
            strings = d->d_un.d_ptr;
    }
    // The loader relocates the dynamic section in place on most targets, not on all.
    if (strings < info->dlpi_addr)
        strings += info->dlpi_addr;
    // Each needed entry holds an offset into the string table. Names are appended in the order of
    // the section, which is the order the position checks rely on.
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_NEEDED)
            needed->names.emplace_back(reinterpret_cast<const char*>(strings + d->d_un.d_val));
    }
    return 1;
}

}  // namespace

TEST(StackTrace, ExceptionsKeepTheCompilerRuntimesUnwinder) {
    // The address of a capture function selects the module whose dependencies are examined: the
    // one that contains the stack trace code.
    Needed needed{reinterpret_cast<const void*>(&StackTrace::CaptureAddresses), {}};
    dl_iterate_phdr(CollectNeeded, &needed);
    // Gives the index of the first dependency with this prefix, or -1. Matching by prefix leaves
    // out the version suffix of the file name.
    auto position = [&](std::string_view prefix) {
        for (std::size_t k = 0; k < needed.names.size(); ++k) {
            if (needed.names[k].starts_with(prefix))
                return static_cast<long>(k);
        }
        return -1L;
    };
    ASSERT_GE(position("libunwind"), 0);
    // Needed beside the order check, since a missing libgcc_s has position -1 and would count as
    // coming before libunwind.
    EXPECT_GE(position("libgcc_s"), 0);
    EXPECT_LT(position("libgcc_s"), position("libunwind"));

    for (const char* name : {"_Unwind_RaiseException", "_Unwind_Resume"}) {
        Dl_info where{};
        // Looks the symbol up in the default search order, the way an ordinary reference would
        // bind, and dladdr then tells which file the definition came from.
        void* symbol = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(symbol, nullptr) << name;
        ASSERT_NE(dladdr(symbol, &where), 0) << name;
        // A sanitizer's runtime may stand in front and forward to the next one in that order.
        EXPECT_EQ(std::string_view(where.dli_fname).find("/libunwind"), std::string::npos)
            << name << " from " << where.dli_fname;
    }
    // Goes beyond the symbol lookup by sending a real exception through the unwinder and catching
    // it by its exact type.
    EXPECT_THROW(stacktest::Fail("through the runtime's unwinder"), core::IoError);
}

namespace {

// The variable is checked for null because building a std::string from a null pointer is
// undefined. If it is unset the path starts at "/core/", and a load failure then reports it.
std::string FixturePath(const char* name) {
    const char* dir = std::getenv("AOT_FIXTURES");
    return std::string(dir ? dir : "") + "/core/" + name;
}

struct LibraryCapture {
    StackTrace trace;
    int probeLine = 0, entryLine = 0;
};

// Opens the stack fixture library from `path` and captures from inside it.
LibraryCapture CaptureInLibrary(const std::string& path) {
    LibraryCapture captured;
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so several builds of the
    // same fixture can be opened in one process without binding to each other's functions.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // On failure the trace stays empty and both lines stay 0; callers assert on the number of
    // frames before indexing.
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return captured;
    }
    using CaptureFn = void (*)(StackTrace*, int*, int*);
    if (auto capture = reinterpret_cast<CaptureFn>(dlsym(library, "fixture_capture"))) {
        capture(&captured.trace, &captured.probeLine, &captured.entryLine);
    } else {
        ADD_FAILURE() << "no fixture_capture in " << path;
    }
    // Gives the library up before returning, so callers inspect a trace whose code may no longer
    // be mapped. The lines were written into local variables and stay valid.
    dlclose(library);
    return captured;
}

}  // namespace

TEST(StackTrace, LibraryOpenedAfterTheFirstCaptureStillResolves) {
    // Makes sure a capture has already taken place before the library is loaded, so that a list of
    // modules remembered from that time would lack it.
    ASSERT_FALSE(StackTrace::Capture(0).frames().empty());
    const char* path = std::getenv("STACK_FIXTURE_LIBRARY");
    ASSERT_NE(path, nullptr);
    auto [trace, probeLine, entryLine] = CaptureInLibrary(path);
    ASSERT_GE(trace.frames().size(), 2u);
    const auto& probe = trace.frames()[0];
    EXPECT_EQ(probe.declaringType, "fixture::Probe");
    EXPECT_EQ(probe.method, "Capture");
    EXPECT_EQ(probe.parameterTypes, (std::vector<std::string>{"std::string const&", "int"}));
    EXPECT_TRUE(probe.file.ends_with("fixtures/StackFixture.cpp")) << probe.file;
    EXPECT_EQ(probe.line, probeLine);
    EXPECT_EQ(trace.frames()[1].method, "fixture_capture");
    EXPECT_EQ(trace.frames()[1].line, entryLine);
}

// A trace points into the symbol cache; the cache starting over (an unload, a registration)
// must not take the frames of a trace made before it.
TEST(StackTrace, ATraceKeepsItsFramesWhenTheCacheStartsOver) {
    const char* path = std::getenv("STACK_FIXTURE_LIBRARY");
    ASSERT_NE(path, nullptr);
    auto captured = CaptureInLibrary(path);  // unloaded again before it returns
    // Copied before the cache starts over, so that copying and, further down, moving are both
    // checked against the same earlier text.
    const StackTrace copied = captured.trace;
    ASSERT_GE(copied.size(), 2u);
    const std::string before = copied.ToString();

    ASSERT_FALSE(StackTrace::Capture(0).empty());  // sees the unload: a new cache
    {
        // The inner scope limits the registration's lifetime, so one capture runs while the module
        // is registered and the next after the registration object is gone.
        auto registration = core::DebugInfo::RegisterModule(
            "starts-over", reinterpret_cast<const void*>(&stacktest::Outer),
            std::vector<std::uint8_t>{1}, {});
        ASSERT_FALSE(StackTrace::Capture(0).empty());
    }
    ASSERT_FALSE(StackTrace::Capture(0).empty());

    // Only the trace member is moved from; the recorded probe line in the same struct is still
    // read in the loop below.
    const StackTrace moved = std::move(captured.trace);
    for (const StackTrace* trace : {&copied, &moved}) {
        EXPECT_EQ(trace->ToString(), before);
        // The pointers from view() and the objects from frames() describe the same frames in the
        // same order, so their counts must match.
        ASSERT_EQ(trace->view().size(), trace->frames().size());
        EXPECT_EQ(trace->view()[0]->method, "Capture");
        EXPECT_EQ(trace->frames()[0].line, captured.probeLine);
        EXPECT_EQ(trace->frames()[1].method, "fixture_capture");
    }
}

// Captures made while the warm-up reads on its thread, from the start of a new cache, give the
// frames that captures without it gave, inlined ones too.
TEST(StackTrace, CapturesDuringTheWarmUpGiveTheFramesOfCapturesWithoutIt) {
    const char* path = std::getenv("STACK_FIXTURE_LIBRARY");
    ASSERT_NE(path, nullptr);
    auto firstLines = [](const StackTrace& trace, std::size_t count) {
        const auto& frames = trace.frames();
        return std::vector<core::StackFrame>(frames.begin(),
                                             frames.begin() + std::min(count, frames.size()));
    };
    auto same = [](const std::vector<core::StackFrame>& a, const std::vector<core::StackFrame>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].method != b[k].method || a[k].file != b[k].file || a[k].line != b[k].line ||
                a[k].parameterTypes != b[k].parameterTypes)
                return false;
        return true;
    };
    const auto chain = firstLines(TopLevel(4.0, 0), std::size(kChain));
    const auto inlined = firstLines(stacktest::HostOfInlined(5, 0), 2);
    CaptureInLibrary(path);  // an unload: the next capture starts from nothing
    StackTrace::WarmUp();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                mismatches += !same(firstLines(TopLevel(4.0, 0), std::size(kChain)), chain);
                mismatches += !same(firstLines(stacktest::HostOfInlined(5, 0), 2), inlined);
            }
        });
    }
    EXPECT_TRUE(same(firstLines(stacktest::HostOfInlined(5, 0), 2), inlined));
    for (auto& thread : threads)
        thread.join();
    StackTrace::FinishWarmUp();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(same(firstLines(TopLevel(4.0, 0), std::size(kChain)), chain));
}

// frames() is made once, whichever thread asks first, and every thread gets that one.
TEST(StackTrace, ThreadsReadingOneTraceShareOneVector) {
    const StackTrace trace = TopLevel(3.0, 0);
    // Stores the address of the vector each thread receives. Equal contents would not be enough,
    // since two threads could each have built their own.
    std::vector<const std::vector<StackFrame>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] { seen[t] = &trace.frames(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* frames : seen)
        EXPECT_EQ(frames, &trace.frames());
    ASSERT_EQ(trace.frames().size(), trace.size());
    for (std::size_t k = 0; k < trace.size(); ++k) {
        EXPECT_EQ(trace.frames()[k].method, trace.view()[k]->method);
        EXPECT_EQ(trace.frames()[k].line, trace.view()[k]->line);
    }
    // A trace rebuilt from plain frames has no captured addresses to start from, yet it must print
    // the same text as the original.
    auto rebuilt = StackTrace::FromFrames(trace.frames());
    EXPECT_EQ(rebuilt.ToString(), trace.ToString());
}

// The test's environment names a debuginfod server and a cache folder for its client; a lookup
// that reached for the server would create the folder.
TEST(StackTrace, SeparateDebugFilesAreFoundOnThisMachineOnly) {
    const char* cache = std::getenv("DEBUGINFOD_CACHE_PATH");
    ASSERT_NE(cache, nullptr);
    // Removes what an earlier run may have left, so that the folder's existence at the end can
    // only come from this run.
    std::filesystem::remove_all(cache);

    // Stripped, with a debug link to the debug file beside it.
    auto linked = CaptureInLibrary(FixturePath("stack_fixture_linked.so"));
    ASSERT_GE(linked.trace.frames().size(), 2u);
    const auto& probe = linked.trace.frames()[0];
    EXPECT_EQ(probe.method, "Capture");
    EXPECT_TRUE(probe.file.ends_with("fixtures/StackFixture.cpp")) << probe.file;
    // The line can match only if the debug link was followed, as the library itself has been
    // stripped of its line data.
    EXPECT_EQ(probe.line, linked.probeLine);
    EXPECT_EQ(linked.trace.frames()[1].line, linked.entryLine);

    // Stripped, with nothing on this machine to find: methods from its dynamic symbols only.
    auto bare = CaptureInLibrary(FixturePath("stack_fixture.so"));
    ASSERT_GE(bare.trace.frames().size(), 2u);
    EXPECT_EQ(bare.trace.frames()[0].declaringType, "fixture::Probe");
    EXPECT_EQ(bare.trace.frames()[0].method, "Capture");
    // Without debug data the file stays empty, but the module still names the library, so the
    // frame can be traced to its origin.
    EXPECT_EQ(bare.trace.frames()[0].file, "");
    EXPECT_EQ(bare.trace.frames()[0].module, "stack_fixture.so");
    EXPECT_EQ(bare.trace.frames()[1].method, "fixture_capture");

    EXPECT_FALSE(std::filesystem::exists(cache)) << "the capture asked a debuginfod server";
}

// A debug file under the linked name is used only when it belongs to the same build: by build
// ID, whatever its CRC (the unstripped library itself), or, for a library without a build ID,
// by the CRC the link records. One of another build would name the wrong code.
TEST(StackTrace, ADebugLinkIsFollowedOnlyToAFileOfTheSameBuild) {
    const char* unstripped = std::getenv("STACK_FIXTURE_LIBRARY");
    const char* otherBuild = std::getenv("STACK_FIXTURE_OTHER_BUILD");
    const char* noIdUnstripped = std::getenv("STACK_FIXTURE_NOID_LIBRARY");
    // Has to come before the table, whose std::string members are built from these pointers and
    // must not receive null.
    ASSERT_TRUE(unstripped && otherBuild && noIdUnstripped);
    const std::string noIdDebug = FixturePath("stack_fixture_noid.debug");
    struct Case {
        const char* folder;
        const char* library;    // in the fixtures
        const char* debugName;  // what its link names
        std::string debugFile;  // what is put there
        bool lines;
    };
    // The two linked builds each get one debug file that belongs to them and one that does not.
    // The library and the link name stay the same within a pair, so the content of the debug file
    // alone decides whether lines appear.
    const Case cases[] = {
        {"same-build", "stack_fixture_linked.so", "stack_fixture.debug", unstripped, true},
        {"other-build", "stack_fixture_linked.so", "stack_fixture.debug", otherBuild, false},
        {"crc-match", "stack_fixture_noid_linked.so", "stack_fixture_noid.debug", noIdDebug, true},
        {"crc-mismatch", "stack_fixture_noid_linked.so", "stack_fixture_noid.debug", noIdUnstripped,
         false},
    };
    // The process ID keeps test processes that run at the same time out of each other's folders.
    const auto root =
        std::filesystem::temp_directory_path() / ("core-debuglink-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // A separate folder per case gives every library its own path and lets two cases use the
        // same debug file name. copy_file throws if the target already exists.
        const auto dir = root / c.folder;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(FixturePath(c.library), dir / c.library);
        std::filesystem::copy_file(c.debugFile, dir / c.debugName);
        auto captured = CaptureInLibrary(dir / c.library);
        ASSERT_FALSE(captured.trace.frames().empty());
        const auto& probe = captured.trace.frames()[0];
        // The method is expected in all four cases: a rejected debug file costs the file and line
        // but not the name.
        EXPECT_EQ(probe.method, "Capture");
        if (c.lines) {
            EXPECT_TRUE(probe.file.ends_with("fixtures/StackFixture.cpp")) << probe.file;
            EXPECT_EQ(probe.line, captured.probeLine);
        } else {
            EXPECT_EQ(probe.file, "");
            EXPECT_EQ(probe.line, 0);
        }
    }
    std::filesystem::remove_all(root);
}

// libdw inflates a compressed debug file's DWARF whole on its first line lookup (tens of MB
// for the C library's): such a file gives names only, from its symbol table where the library
// has none of its own.
TEST(StackTrace, ADebugFileWithCompressedDwarfGivesNamesWithoutLines) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("core-zdebug-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(FixturePath("stack_fixture_linked.so"),
                               dir / "stack_fixture_linked.so");
    // The compressed file is stored under the name the library's link records; under its own name
    // it would not be looked up.
    std::filesystem::copy_file(FixturePath("stack_fixture_z.debug"), dir / "stack_fixture.debug");
    auto captured = CaptureInLibrary(dir / "stack_fixture_linked.so");
    // Removed ahead of the assertions, so that a failure below leaves no files behind.
    std::filesystem::remove_all(dir);
    ASSERT_GE(captured.trace.frames().size(), 2u);
    const auto& probe = captured.trace.frames()[0];
    EXPECT_EQ(probe.declaringType, "fixture::Probe");
    EXPECT_EQ(probe.method, "Capture");
    EXPECT_EQ(probe.parameterTypes, (std::vector<std::string>{"std::string const&", "int"}));
    EXPECT_EQ(probe.file, "");
    EXPECT_EQ(probe.line, 0);
    EXPECT_EQ(captured.trace.frames()[1].method, "fixture_capture");
    // The frames of this program, whose DWARF is not compressed, keep theirs.
    EXPECT_NE(captured.trace.ToString().find(__FILE__), std::string::npos);
}
