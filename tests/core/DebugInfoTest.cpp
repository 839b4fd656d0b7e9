/*
 * Checks that stack traces through a library loaded from memory gain source files and lines once
 * its image and debug bytes are registered, and lose them when the registration ends. A typical
 * test reads the fixture bytes, loads them with ModuleFromBytes, registers them under an address
 * inside the module, captures from inside it and compares the innermost frames with line numbers
 * the fixture itself reported. Registrations are visible to the whole process, so tests hold them
 * in local handles declared after the module, which end before the library is closed. Further
 * tests cover refused and broken bytes, replaced registrations and open descriptors.
 */
#include "core/DebugInfo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Error.h"
#include "core/File.h"
#include "core/StackTrace.h"

using core::DebugInfo;
using core::StackTrace;

namespace {

// Needs AOT_FIXTURES in the environment; without it the exception fails the test that asked,
// before a null pointer could reach std::string.
std::vector<std::uint8_t> Fixture(const std::string& name) {
    const char* dir = std::getenv("AOT_FIXTURES");
    if (dir == nullptr)
        throw core::IoError("AOT_FIXTURES is not set");
    return core::File::ReadAllBytes(std::string(dir) + "/core/" + name);
}

// The directory iterator holds a descriptor of its own while it counts, so compare two results
// rather than reading one as an absolute number.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The stack fixture loaded from bytes the way the runtime loads modules: a memfd that is
// closed once the loader has mapped it, so no file of it remains.
class ModuleFromBytes {
  public:
    explicit ModuleFromBytes(const std::vector<std::uint8_t>& image) {
        int fd = memfd_create("stack_fixture", MFD_CLOEXEC);
        if (fd < 0)
            throw core::IoError("memfd_create failed");
        std::size_t done = 0;
        // write may accept fewer bytes than asked, so the loop goes on from done: with 10000 bytes
        // and a first write of 4096, the next asks for 5904 from offset 4096.
        while (done < image.size()) {
            ssize_t n = write(fd, image.data() + done, image.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        handle_ = done == image.size() ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        // The mapping outlives the descriptor, and closing it here keeps it out of the counts
        // OpenDescriptors takes later.
        close(fd);
        if (handle_ == nullptr)
            throw core::IoError(std::string("dlopen failed: ") + dlerror());
    }
    // Addresses from Symbol and LoadBias may point at unmapped memory after this, so whatever uses
    // them has to end first.
    ~ModuleFromBytes() { dlclose(handle_); }
    ModuleFromBytes(const ModuleFromBytes&) = delete;
    ModuleFromBytes& operator=(const ModuleFromBytes&) = delete;

    // The distance between the addresses written in the ELF file and those in memory; 0 also comes
    // back when dlinfo gives no map.
    std::uintptr_t LoadBias() const {
        link_map* map = nullptr;
        dlinfo(handle_, RTLD_DI_LINKMAP, &map);
        return map ? map->l_addr : 0;
    }
    void* Symbol(const char* name) const { return dlsym(handle_, name); }

    struct Captured {
        StackTrace trace;
        int probeLine = 0, entryLine = 0;
    };
    // The function pointer type must be kept in step with the fixture by hand, as the compiler
    // cannot check it. If the symbol is missing, the trace stays empty and both lines stay 0,
    // which the tests' checks on the frame count catch.
    Captured Capture() const {
        using CaptureFn = void (*)(StackTrace*, int*, int*);
        auto capture = reinterpret_cast<CaptureFn>(Symbol("fixture_capture"));
        Captured captured;
        if (capture)
            capture(&captured.trace, &captured.probeLine, &captured.entryLine);
        return captured;
    }

  private:
    void* handle_ = nullptr;
};

}  // namespace

// Captures at the same place before, during and after the registration. The method name is
// expected in all three captures, a file and line only in the second.
TEST(DebugInfo, FrameInsideModuleLoadedFromBytesShowsFileAndLine) {
    const auto image = Fixture("stack_fixture.so");  // stripped: dynamic symbols only
    const auto debug = Fixture("stack_fixture.debug");
    ModuleFromBytes module(image);

    // Unregistered, the loader's dynamic symbols still name the method.
    auto before = module.Capture();
    ASSERT_GE(before.trace.frames().size(), 2u);
    EXPECT_EQ(before.trace.frames()[0].declaringType, "fixture::Probe");
    EXPECT_EQ(before.trace.frames()[0].method, "Capture");
    EXPECT_EQ(before.trace.frames()[0].file, "");

    auto registration =
        DebugInfo::RegisterModule("StackFixture", module.Symbol("fixture_capture"), image, debug);
    auto after = module.Capture();
    ASSERT_GE(after.trace.frames().size(), 2u);
    const auto& probe = after.trace.frames()[0];
    EXPECT_EQ(probe.declaringType, "fixture::Probe");
    EXPECT_EQ(probe.method, "Capture");
    EXPECT_EQ(probe.parameterTypes, (std::vector<std::string>{"std::string const&", "int"}));
    EXPECT_TRUE(probe.file.ends_with("fixtures/StackFixture.cpp")) << probe.file;
    // The fixture notes its own line as it runs, so the expectation follows its source when lines
    // move there.
    EXPECT_EQ(probe.line, after.probeLine);
    EXPECT_EQ(probe.module, "StackFixture");
    EXPECT_EQ(after.trace.frames()[1].method, "fixture_capture");
    EXPECT_EQ(after.trace.frames()[1].line, after.entryLine);
    // The frames below the module are the test's own, resolved as before.
    EXPECT_NE(after.trace.ToString().find(__FILE__), std::string::npos);

    // Once the registration ends, its file and line go with it.
    registration.Reset();
    auto gone = module.Capture();
    ASSERT_FALSE(gone.trace.frames().empty());
    EXPECT_EQ(gone.trace.frames()[0].method, "Capture");
    EXPECT_EQ(gone.trace.frames()[0].file, "");
}

// Symbols larger than the file size limit cannot go into a memory file; writing them would
// end the process with SIGXFSZ, so they go unread and the frames keep their names.
TEST(DebugInfoDeathTest, SymbolsPastTheFileSizeLimitGoUnreadWithoutEndingTheProcess) {
    const auto image = Fixture("stack_fixture.so");
    const auto debug = Fixture("stack_fixture.debug");
    // The limit below is debug.size() - 1, so the image has to be smaller to stay within it: 5000
    // debug bytes give a limit of 4999, which an image of up to 4999 bytes keeps to.
    ASSERT_LT(image.size(), debug.size());
    ModuleFromBytes module(image);
    auto registration =
        DebugInfo::RegisterModule("StackFixture", module.Symbol("fixture_capture"), image, debug);
    // Runs in the child process that EXPECT_EXIT starts, so the lowered limit does not reach the
    // tests that follow.
    auto limitedCapture = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = debug.size() - 1;
        setrlimit(RLIMIT_FSIZE, &limit);
        auto capture = module.Capture();
        const bool named = !capture.trace.frames().empty() &&
                           capture.trace.frames()[0].method == "Capture" &&
                           capture.trace.frames()[0].file.empty();
        // _Exit skips exit handlers and static destructors in the child. Code 3 marks wrong
        // frames, while a death by SIGXFSZ is no normal exit and fails ExitedWithCode(0) too.
        std::_Exit(named ? 0 : 3);
    };
    EXPECT_EXIT(limitedCapture(), testing::ExitedWithCode(0), "");
}

// A check of the debug bytes runs once, on the first symbolisation inside the module, and a
// refusal is told outside the capture's locks: telling it may capture a stack again.
TEST(DebugInfo, DebugBytesAreJudgedOnceOnTheFirstSymbolisationInsideTheModule) {
    const auto image = Fixture("stack_fixture.so");
    const auto debug =
        std::make_shared<const std::vector<std::uint8_t>>(Fixture("stack_fixture.debug"));
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "accepted");
        ModuleFromBytes module(image);
        int judged = 0;
        std::vector<std::string> told;
        std::size_t nestedFrames = 0;
        // The first function judges the bytes: nullopt accepts them, a string is the reason for
        // refusing them. The second is handed that reason. Both capture locals by reference, so
        // the registration is declared after those locals and ends before them.
        DebugInfo::DebugBytesCheck check{
            [&](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
                ++judged;
                EXPECT_EQ(bytes.data(), debug->data());  // the shared bytes, not a copy
                return refuse ? std::optional<std::string>("not these") : std::nullopt;
            },
            [&](const std::string& why) {
                // Recorded before the nested capture, which must neither block on the outer one
                // nor tell the refusal again.
                told.push_back(why);
                nestedFrames = module.Capture().trace.frames().size();
            }};
        auto registration = DebugInfo::RegisterModule(
            "StackFixture", module.Symbol("fixture_capture"), image, debug, check);
        EXPECT_EQ(judged, 0);
        // This result is kept across the captures: it reports no refusal now, and the same object
        // must show the verdict when asked again at the end.
        const auto found = DebugInfo::FindByLoadBias(module.LoadBias());
        ASSERT_TRUE(found.has_value());
        EXPECT_FALSE(found->DebugBytesRefused());
        // The second round would push judged to 2 if the verdict were not remembered.
        for (int round = 0; round < 2; ++round) {
            auto captured = module.Capture();
            ASSERT_FALSE(captured.trace.frames().empty());
            EXPECT_EQ(captured.trace.frames()[0].method, "Capture");
            EXPECT_EQ(captured.trace.frames()[0].line, refuse ? 0 : captured.probeLine);
        }
        EXPECT_EQ(judged, 1);
        EXPECT_EQ(told,
                  refuse ? std::vector<std::string>{"not these"} : std::vector<std::string>{});
        // Stays 0 for accepted bytes, since the telling function does not run then.
        EXPECT_EQ(nestedFrames > 0, refuse);
        EXPECT_EQ(found->DebugBytesRefused(), refuse);
    }
}

// A warm-up reads the module's symbols ahead and so judges its debug bytes then, on its own
// thread; the refusal is still told on the first symbolisation, where it would have been, and
// the frames are the ones a capture without the warm-up gives.
TEST(DebugInfo, WarmUpJudgesDebugBytesAheadButARefusalIsToldOnTheFirstSymbolisation) {
    const auto image = Fixture("stack_fixture.so");
    const auto debug =
        std::make_shared<const std::vector<std::uint8_t>>(Fixture("stack_fixture.debug"));
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "accepted");
        ModuleFromBytes module(image);
        // Atomic because the check runs on the warm-up's thread; told is filled during a capture
        // on this thread, so a plain vector will do.
        std::atomic<int> judged{0};
        std::vector<std::string> told;
        DebugInfo::DebugBytesCheck check{
            [&](std::span<const std::uint8_t>) -> std::optional<std::string> {
                ++judged;
                return refuse ? std::optional<std::string>("not these") : std::nullopt;
            },
            [&](const std::string& why) { told.push_back(why); }};
        auto registration = DebugInfo::RegisterModule(
            "StackFixture", module.Symbol("fixture_capture"), image, debug, check);
        StackTrace::WarmUp();
        // Without this, the checks below would race with the warm-up's thread.
        StackTrace::FinishWarmUp();
        EXPECT_EQ(judged.load(), 1);
        EXPECT_TRUE(told.empty());
        for (int round = 0; round < 2; ++round) {
            auto captured = module.Capture();
            ASSERT_FALSE(captured.trace.frames().empty());
            EXPECT_EQ(captured.trace.frames()[0].method, "Capture");
            EXPECT_EQ(captured.trace.frames()[0].line, refuse ? 0 : captured.probeLine);
            // Checked in both rounds: the refusal is there after the first capture and is not
            // repeated by the second.
            EXPECT_EQ(told,
                      refuse ? std::vector<std::string>{"not these"} : std::vector<std::string>{});
        }
        EXPECT_EQ(judged.load(), 1);
    }
}

TEST(DebugInfo, ModuleWithoutDebugBytesShowsMethodsWithoutLines) {
    const auto image = Fixture("stack_fixture.so");
    ModuleFromBytes module(image);
    // Registered by load bias instead of a symbol's address. Empty debug bytes are accepted, while
    // an empty image is an error.
    auto registration = DebugInfo::RegisterModule(
        "StackFixture", reinterpret_cast<const void*>(module.LoadBias()), image, {});
    auto captured = module.Capture();
    ASSERT_FALSE(captured.trace.frames().empty());
    const auto& probe = captured.trace.frames()[0];
    EXPECT_EQ(probe.declaringType, "fixture::Probe");
    EXPECT_EQ(probe.method, "Capture");
    EXPECT_EQ(probe.file, "");
    EXPECT_EQ(probe.line, 0);
    EXPECT_EQ(probe.module, "StackFixture");
    EXPECT_NE(captured.trace.ToString().find(
                  "fixture::Probe::Capture(std::string const&, int) (in StackFixture)"),
              std::string::npos);
}

TEST(DebugInfo, RegistrationLivesAsLongAsItsHandle) {
    const auto image = Fixture("stack_fixture.so");
    ModuleFromBytes module(image);
    const std::uintptr_t bias = module.LoadBias();
    const auto generation = DebugInfo::Generation();
    {
        // Any address inside the module finds the same one.
        auto first = DebugInfo::RegisterModule("A", module.Symbol("fixture_capture"), image, {});
        auto found = DebugInfo::FindByLoadBias(bias);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, "A");
        // Together with the next check this asks for low <= address < high.
        EXPECT_LE(found->low, reinterpret_cast<std::uintptr_t>(module.Symbol("fixture_capture")));
        EXPECT_GT(found->high, reinterpret_cast<std::uintptr_t>(module.Symbol("fixture_capture")));
        EXPECT_EQ(found->image->size(), image.size());

        // Moving hands the registration over without ending it, so the module must still be found
        // after the emptied source is reset.
        DebugInfo::Registration moved = std::move(first);
        EXPECT_FALSE(first);
        first.Reset();  // a moved-from handle owns nothing
        EXPECT_TRUE(DebugInfo::FindByLoadBias(bias).has_value());

        // A second registration of the same module replaces the first.
        auto second =
            DebugInfo::RegisterModule("B", reinterpret_cast<const void*>(bias), image, {});
        EXPECT_EQ(DebugInfo::FindByLoadBias(bias)->name, "B");
        // moved still stands for A, which B has replaced; ending it must leave B in place.
        moved.Reset();
        EXPECT_EQ(DebugInfo::FindByLoadBias(bias)->name, "B");
    }
    EXPECT_FALSE(DebugInfo::FindByLoadBias(bias).has_value());
    // Nothing is registered for this module, as at the start, yet the generation differs, so a
    // comparison of generations shows that something changed in between.
    EXPECT_NE(DebugInfo::Generation(), generation);
}

TEST(DebugInfo, RegisterRefusesWhatItCannotUse) {
    // Not empty, so the first two refusals below come from the address and not from the image.
    const std::vector<std::uint8_t> image = {0x7f, 'E', 'L', 'F'};
    int onStack = 0;
    EXPECT_THROW(DebugInfo::RegisterModule("x", &onStack, image, {}), core::Error);
    EXPECT_THROW(DebugInfo::RegisterModule("x", nullptr, image, {}), core::Error);
    // Here the address is good, as it lies in this program's own code, and the empty image is what
    // gets refused.
    EXPECT_THROW(DebugInfo::RegisterModule("x", reinterpret_cast<const void*>(&Fixture), {}, {}),
                 core::Error);
}

TEST(DebugInfo, BrokenOrForeignSymbolBytesFallBackToTheLoadersSymbols) {
    const auto image = Fixture("stack_fixture.so");
    const auto debug = Fixture("stack_fixture.debug");
    ModuleFromBytes module(image);
    const std::vector<std::uint8_t> garbage(4096, 0xA5);
    // Integer division: of 10000 bytes the first 3333 would remain, so the start of the file is
    // intact and the rest is missing.
    const std::vector<std::uint8_t> truncated(debug.begin(), debug.begin() + debug.size() / 3);
    // What a hot update that replaced the image and kept the old symbol file would register.
    const char* otherPath = std::getenv("STACK_FIXTURE_OTHER_BUILD");
    ASSERT_NE(otherPath, nullptr);
    const auto otherBuild = core::File::ReadAllBytes(otherPath);
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* image;
        const std::vector<std::uint8_t>* debug;
    };
    const Case cases[] = {
        {"garbage image", &garbage, &debug},
        {"garbage debug file", &image, &garbage},
        {"truncated debug file", &image, &truncated},
        {"debug file of another build", &image, &otherBuild},
    };
    // The registration ends with each pass, so the bytes of one case do not carry over into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto registration = DebugInfo::RegisterModule("Broken", module.Symbol("fixture_capture"),
                                                      *c.image, *c.debug);
        auto captured = module.Capture();
        ASSERT_GE(captured.trace.frames().size(), 2u);
        EXPECT_EQ(captured.trace.frames()[0].method, "Capture");
        EXPECT_EQ(captured.trace.frames()[0].line, 0);
        EXPECT_EQ(captured.trace.frames()[1].method, "fixture_capture");
    }
}

TEST(DebugInfo, ChangingRegistrationsLeaksNoDescriptors) {
    const auto image = Fixture("stack_fixture.so");
    const auto debug = Fixture("stack_fixture.debug");
    ModuleFromBytes module(image);
    auto round = [&] {
        auto registration = DebugInfo::RegisterModule(
            "StackFixture", module.Symbol("fixture_capture"), image, debug);
        auto captured = module.Capture();
        // A positive line proves that the debug bytes were really read; without that the
        // descriptor counts would show nothing.
        EXPECT_GT(captured.trace.frames().at(0).line, 0);
    };
    // One round runs before the baseline, so descriptors opened once and then kept do not count as
    // leaks.
    round();
    module.Capture();  // the session rebuilt without the module
    const std::size_t settled = OpenDescriptors();
    for (int k = 0; k < 20; ++k)
        round();
    module.Capture();
    // A single descriptor leaked in each round would show here as settled + 20.
    EXPECT_EQ(OpenDescriptors(), settled);
}

// A registered module's symbols are read only once one of its frames is captured, and what
// was read for it goes with its registration.
TEST(DebugInfo, SymbolsAreReadOnFirstUseAndReleasedWithTheRegistration) {
    const auto image = Fixture("stack_fixture.so");
    const auto debug = Fixture("stack_fixture.debug");
    // Another library of the same code (a loader keeps one copy per name), its own symbols.
    const char* otherPath = std::getenv("STACK_FIXTURE_OTHER_BUILD");
    ASSERT_NE(otherPath, nullptr);
    const auto other = core::File::ReadAllBytes(otherPath);
    ModuleFromBytes first(image);
    // The loader knows a library by its path: the second must not get the first's descriptor.
    const int holdNumber = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ModuleFromBytes second(other);
    close(holdNumber);
    // Equal biases would mean that the loader handed out the first library twice.
    ASSERT_NE(first.LoadBias(), second.LoadBias());
    ASSERT_FALSE(StackTrace::Capture(0).empty());
    const std::size_t settled = OpenDescriptors();
    {
        auto a = DebugInfo::RegisterModule("A", first.Symbol("fixture_capture"), image, debug);
        auto b = DebugInfo::RegisterModule("B", second.Symbol("fixture_capture"), other, other);
        // This capture runs in the test program, outside both modules, so it gives no reason to
        // read their symbols.
        ASSERT_FALSE(StackTrace::Capture(0).empty());
        EXPECT_EQ(OpenDescriptors(), settled) << "symbols read for modules nobody captured in";

        const auto inFirst = first.Capture();
        ASSERT_FALSE(inFirst.trace.empty());
        EXPECT_EQ(inFirst.trace.frames()[0].line, inFirst.probeLine);
        EXPECT_EQ(inFirst.trace.frames()[0].module, "A");
        // With A's symbols read, this is the level the count must return to once B is gone.
        const std::size_t oneRead = OpenDescriptors();
        EXPECT_GT(oneRead, settled);
        const auto inSecond = second.Capture();
        ASSERT_FALSE(inSecond.trace.empty());
        EXPECT_EQ(inSecond.trace.frames()[0].module, "B");
        EXPECT_GT(OpenDescriptors(), oneRead);

        b.Reset();
        // The capture gives the session a chance to be rebuilt without B before descriptors are
        // counted.
        ASSERT_FALSE(StackTrace::Capture(0).empty());
        EXPECT_EQ(OpenDescriptors(), oneRead) << "B's symbols outlived its registration";
    }
    ASSERT_FALSE(StackTrace::Capture(0).empty());
    EXPECT_EQ(OpenDescriptors(), settled);
}
