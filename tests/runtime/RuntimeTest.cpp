#include "runtime/Runtime.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <typeinfo>

#include "Fixtures.h"
#include "core/DebugInfo.h"
#include "engine/Behaviour.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/LogCapture.h"
#include "engine/Prefab.h"
#include "engine/TypeRegistry.h"
#include "pipeline/ImageSigner.h"
#include "runtime/ElfImage.h"
#include "runtime/ModuleDescription.h"
#include "runtime/RuntimeError.h"
#include "runtime/SignedImage.h"
#include "testing/RuntimeTestPeer.h"

namespace {

using fixtures::Bytes;

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override { rt.Configure(fixtures::TrustDevKey()); }
    void TearDown() override {
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
        rt.Configure({});
    }
    const runtime::Module& Load(const std::string& variant, const std::string& name) {
        return rt.LoadModule(fixtures::Read("modules/" + variant + "/" + name + ".dll"),
                             fixtures::Read("modules/" + variant + "/" + name + ".pdb"));
    }
    runtime::Runtime& rt = runtime::Runtime::Instance();
};

// Strips the signature trailer and copies the remaining bytes, so the result owns its memory and
// can be resized, signed again or loaded as an unsigned image. Bytes without a trailer come back
// whole.
Bytes Payload(const Bytes& signedImage) {
    auto p = runtime::SignedImage::Parse(signedImage).payload();
    return Bytes(p.begin(), p.end());
}

// Flattens a field to one comparable line, with the flags appended only when set: a public static
// Int32 gives "Int32 s_instances static public", a private Boolean just "Boolean shown_".
std::string Describe(const runtime::FieldInfo& f) {
    return f.typeName + " " + f.name + (f.isStatic ? " static" : "") +
           (f.isPublic ? " public" : "");
}

TEST_F(RuntimeTest, LoadsASignedModuleFromBytesAndReflectsIt) {
    const auto pdb = fixtures::Read("modules/good/Assembly-CSharp.pdb");
    const auto& m = Load("good", "Assembly-CSharp");
    EXPECT_EQ(m.Name(), "Assembly-CSharp");
    EXPECT_EQ(m.FullName(), "Assembly-CSharp, Version=1.2.0.0");
    EXPECT_EQ(m.Location(), "");
    EXPECT_FALSE(m.IsPrecompiled());
    EXPECT_EQ(m.Symbols().size(), pdb.size());

    const runtime::Type* logo = m.GetType("SceneController_Logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->FullName(), "SceneController_Logo");
    EXPECT_EQ(logo->Namespace(), "");
    EXPECT_TRUE(logo->IsComponent());
    std::vector<std::string> fields;
    for (const auto& f : logo->GetFields())
        fields.push_back(Describe(f));
    // Comparing whole vectors fixes the order of the fields as well as their content, and shows
    // that private fields are listed too.
    EXPECT_EQ(fields,
              (std::vector<std::string>{"String nextScene public", "Single fadeSeconds public",
                                        "Int32 retries public", "Int32 s_instances static public",
                                        "Boolean shown_"}));
    EXPECT_EQ(m.GetType("Missing"), nullptr);
    EXPECT_EQ(m.GetType("LoginPanel"), nullptr) << "lookups are by full name";

    std::vector<std::string> types;
    for (const auto* t : m.GetTypes())
        types.push_back(t->FullName());
    EXPECT_EQ(types, (std::vector<std::string>{"SceneController_Logo", "Game.UI.LoginPanel",
                                               "Game.Data.Inventory"}));
    const auto* panel = m.GetType("Game.UI.LoginPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Name(), "LoginPanel");
    EXPECT_EQ(Describe(panel->GetFields().at(1)), "Texture2D background public");
    EXPECT_FALSE(m.GetType("Game.Data.Inventory")->IsComponent());

    // The module part may carry a version, be the bare name or be left out. When it is given it
    // restricts the search, so a known type under an unknown module finds nothing.
    EXPECT_EQ(rt.FindType("SceneController_Logo, Assembly-CSharp"), logo);
    EXPECT_EQ(rt.FindType("Game.UI.LoginPanel, Assembly-CSharp, Version=1.2.0.0"), panel);
    EXPECT_EQ(rt.FindType("SceneController_Logo"), logo);
    EXPECT_EQ(rt.FindType("SceneController_Logo, NoSuchModule"), nullptr);
    EXPECT_EQ(rt.FindType("NoSuchType, Assembly-CSharp"), nullptr);

    auto modules = rt.GetModules();
    ASSERT_FALSE(modules.empty());
    // The newest module stands last in the list, and both lookups hand out the very object that
    // LoadModule returned, compared by address.
    EXPECT_EQ(modules.back(), &m);
    EXPECT_EQ(rt.FindModule("Assembly-CSharp"), &m);
}

TEST_F(RuntimeTest, ModuleCodeIsMappedFromMemoryNotFromAFile) {
    Load("good", "Assembly-CSharp");
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool fromMemory = false;
    while (std::getline(maps, line)) {
        // A module mapped from a file would show that file's path here. Checking every line means
        // the loop must not stop early once the memory file has been seen.
        EXPECT_EQ(line.find("Assembly-CSharp"), std::string::npos) << line;
        fromMemory = fromMemory || line.find("/memfd:aot-module") != std::string::npos;
    }
    EXPECT_TRUE(fromMemory);
}

// The stack capture's view of the image is the sealed file the loader mapped, not a copy of
// it on the heap: a big module is resident once.
TEST_F(RuntimeTest, TheStackCaptureSharesTheMappedImageRatherThanCopyingIt) {
    const auto& m = Load("good", "Assembly-CSharp");
    std::optional<core::DebugInfo::Module> registered;
    for (auto& module : core::DebugInfo::All())
        if (module.name == m.Name())
            registered = std::move(module);
    ASSERT_TRUE(registered && registered->image);
    const auto image = fixtures::Read("modules/good/Assembly-CSharp.dll");
    const auto payload = runtime::SignedImage::Parse(image).payload();
    ASSERT_EQ(registered->image->size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), registered->image->begin()));
    const auto at = reinterpret_cast<std::uintptr_t>(registered->image->data());
    std::ifstream maps("/proc/self/maps");
    std::string line, holder;
    while (std::getline(maps, line)) {
        std::uintptr_t low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &low, &high) == 2 && at >= low &&
            at < high)
            holder = line;
    }
    EXPECT_NE(holder.find("/memfd:aot-module"), std::string::npos) << holder;
}

TEST_F(RuntimeTest, ComponentTypesAreCreatedThroughTheEngineRegistry) {
    Load("good", "Assembly-CSharp");
    const auto* type = engine::TypeRegistry::Instance().Find("SceneController_Logo");
    ASSERT_NE(type, nullptr);
    ASSERT_NE(engine::TypeRegistry::Instance().Find("Game.UI.LoginPanel"), nullptr);
    EXPECT_EQ(engine::TypeRegistry::Instance().Find("Game.Data.Inventory"), nullptr);

    auto component = type->create();
    ASSERT_NE(component, nullptr);
    const engine::Component& created = *component;
    EXPECT_NE(std::string(typeid(created).name()).find("SceneController_Logo"), std::string::npos);
    ASSERT_TRUE(type->setField);
    EXPECT_NO_THROW(type->setField(*component, "nextScene", std::string("SceneMain")));
    EXPECT_NO_THROW(type->setField(*component, "retries", std::int64_t{7}));
    EXPECT_NO_THROW(type->setField(*component, "fadeSeconds", 1.5));
    EXPECT_THROW(type->setField(*component, "retries", std::int64_t{1} << 40), core::FormatError);
    EXPECT_THROW(type->setField(*component, "noSuchField", true), core::FormatError);
    try {
        type->setField(*component, "retries", std::string("seven"));
        FAIL() << "a text was set into an integer field";
    } catch (const core::FormatError& e) {
        // Thrown inside the module's own code: its symbols give the frame a file and line.
        EXPECT_NE(e.stackText().find("HotUpdateModule.h:"), std::string::npos) << e.stackText();
    }
    runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    EXPECT_EQ(engine::TypeRegistry::Instance().Find("SceneController_Logo"), nullptr);
}

// What the boot layer's own component is to the registry: registered by precompiled code.
class PrecompiledStartup : public engine::Behaviour {};

TEST_F(RuntimeTest, AModuleCannotReplaceAComponentTypeThatIsRegistered) {
    auto& registry = engine::TypeRegistry::Instance();
    auto refused = [&](const char* expected) {
        try {
            Load("clash", "Clash");
            ADD_FAILURE() << "the clashing module was loaded";
        } catch (const runtime::ModuleLoadError& e) {
            EXPECT_NE(e.message().find(expected), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("cannot replace a component type"), std::string::npos)
                << e.message();
        }
        EXPECT_EQ(rt.FindModule("Clash"), nullptr);
        EXPECT_EQ(registry.Find("ClashOwn"), nullptr) << "the refused module registered a type";
    };

    // Over the precompiled layer's type.
    registry.Register(
        {"GameStartup", [] { return std::make_unique<PrecompiledStartup>(); }, nullptr});
    refused("'GameStartup' (registered by the precompiled code of this process)");
    runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    const auto* startup = registry.Find("GameStartup");
    ASSERT_NE(startup, nullptr) << "forgetting modules removed the built-in type";
    EXPECT_NE(dynamic_cast<PrecompiledStartup*>(startup->create().get()), nullptr);
    registry.Unregister("GameStartup");

    // Over another module's type: that module's stays.
    Load("good", "Assembly-CSharp");
    refused("'SceneController_Logo' (registered by module 'Assembly-CSharp')");
    const auto* logo = registry.Find("SceneController_Logo");
    ASSERT_NE(logo, nullptr);
    auto component = logo->create();
    EXPECT_NO_THROW(logo->setField(*component, "nextScene", std::string("kept")));
    EXPECT_THROW(logo->setField(*component, "clashOnly", std::string("taken")), core::FormatError);

    // With no clash it loads, and its types register.
    runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    ASSERT_NO_THROW(Load("clash", "Clash"));
    EXPECT_NE(registry.Find("ClashOwn"), nullptr);
    EXPECT_NE(registry.Find("GameStartup"), nullptr);
}

// A caller that changes its buffer while the load runs gets only checked bytes loaded: the
// check and the loader see the one sealed copy. One byte of the module's version text flips
// between the signed value and another all along; a load either refuses the altered bytes or
// runs the signed ones, never the altered ones.
TEST_F(RuntimeTest, TheSignatureIsCheckedOnTheBytesThatAreMapped) {
    auto image = fixtures::Read("modules/sentinel/Sentinel.dll");
    const std::string version = "1.0.0.0";
    // The copy in the stored description (for tools; never mapped) does not count.
    const auto stored = *runtime::ElfImage::Parse(runtime::SignedImage::Parse(image).payload())
                             .Section(runtime::ModuleDescription::kSection);
    const auto storedAt = static_cast<std::size_t>(stored.data() - image.data());
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + version.size() <= image.size(); ++i) {
        if (i >= storedAt && i < storedAt + stored.size())
            continue;
        if (std::equal(version.begin(), version.end(), image.begin() + static_cast<long>(i))) {
            ASSERT_EQ(at, std::string::npos) << "the version text is not unique in the image";
            at = i;
        }
    }
    ASSERT_NE(at, std::string::npos);

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        std::atomic_ref<std::uint8_t> byte(image[at]);
        while (!stop.load(std::memory_order_relaxed)) {
            byte.store('9', std::memory_order_relaxed);
            byte.store('1', std::memory_order_relaxed);
        }
    });
    int loaded = 0, refused = 0, altered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int attempt = 0;
         attempt < 300 && altered == 0 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        try {
            const auto& m = rt.LoadModule(image);
            ++loaded;
            if (m.FullName() != "Sentinel, Version=1.0.0.0")
                ++altered;
        } catch (const runtime::SignatureError& e) {
            ++refused;
            EXPECT_NE(e.message().find("does not verify"), std::string::npos) << e.message();
        }
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(altered, 0) << "bytes that were not checked were loaded (" << loaded << " loads, "
                          << refused << " refusals)";
    EXPECT_GT(loaded + refused, 0);
}

// The file size limit bounds memory files too, and writing past it raises SIGXFSZ, which
// would end the process. Run in a child, whose limit the test may lower.
TEST(RuntimeFileSizeLimit, AModuleOverTheLimitIsRefusedSayingWhatTheLimitIs) {
    // This style runs the test binary afresh for the child process instead of continuing in a bare
    // fork, which matters in a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto image = fixtures::Read("modules/sentinel/Sentinel.dll");
    // Runs only in the child and always ends it. The exit code tells the outcomes apart: 0 for
    // loaded, 3 for a refusal whose message goes to stderr, 4 when the limit could not be set.
    // _Exit skips exit handlers and static destructors.
    auto loadUnder = [&](rlim_t limit) {
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        // Only the soft limit is lowered. The hard limit keeps the value just read, so the call
        // needs no privileges.
        r.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
            std::_Exit(4);
        auto& rt = runtime::Runtime::Instance();
        rt.Configure(fixtures::TrustDevKey());
        try {
            rt.LoadModule(image);
            std::fprintf(stderr, "loaded\n");
            std::_Exit(0);
        } catch (const runtime::ModuleLoadError& e) {
            std::fprintf(stderr, "%s\n", e.message().c_str());
            std::_Exit(3);
        }
    };
    // One byte short is the tightest failing case, and with the exact size below it pins the
    // boundary. The text is a regular expression matched against stderr, hence the escaped
    // parentheses.
    EXPECT_EXIT(loadUnder(image.size() - 1), testing::ExitedWithCode(3),
                "exceed the process's file size limit \\(RLIMIT_FSIZE, ulimit -f\\) of " +
                    std::to_string(image.size() - 1) + " bytes; raise the limit");
    // A limit the image just fits is no obstacle.
    EXPECT_EXIT(loadUnder(image.size()), testing::ExitedWithCode(0), "loaded");
}

TEST_F(RuntimeTest, APrefabNamingAModuleComponentGetsItWithItsFieldsBeforeAwake) {
    // The module has to be loaded before the prefab is instantiated, since the description refers
    // to the component by type name alone.
    Load("good", "Assembly-CSharp");
    engine::ObjectDescription description{
        "Logo",
        true,
        {{"SceneController_Logo",
          {{"nextScene", std::string("SceneMain")}, {"retries", std::int64_t{7}}}}},
        {}};
    engine::GameObject* logo = engine::Prefab::InstantiateInWorld(description);
    ASSERT_NE(logo, nullptr);
    // The object was described as "Logo". Its new name joins the two described values, SceneMain
    // and 7, so both fields were already set when the name was built.
    EXPECT_EQ(logo->name(), "SceneMain/7");
    // The object lives in the world and not in this scope. It goes before teardown forgets the
    // module that its component comes from.
    engine::Object::DestroyImmediate(logo);
}

TEST_F(RuntimeTest, WithoutSymbolsAModuleFrameNamesTheModuleButNoLine) {
    // No second argument, so the module has no symbols from the start, unlike the cases further
    // down where symbols are given and then refused.
    rt.LoadModule(fixtures::Read("modules/namespaced/Assembly-CSharp.dll"));
    const auto* type = engine::TypeRegistry::Instance().Find("Game.Scenes.SceneController_Logo");
    ASSERT_NE(type, nullptr);
    auto component = type->create();
    try {
        // The wrong value type is a convenient way to raise an error from within the module's
        // code, so that the captured stack holds a module frame.
        type->setField(*component, "nextScene", std::int64_t{3});
        FAIL() << "a number was set into a text field";
    } catch (const core::FormatError& e) {
        EXPECT_NE(e.stackText().find("(in Assembly-CSharp)"), std::string::npos) << e.stackText();
        EXPECT_EQ(e.stackText().find("HotUpdateModule.h:"), std::string::npos) << e.stackText();
    }
}

// The stack text of an error thrown inside the namespaced module's own code.
std::string StackInsideNamespacedModule() {
    const auto* type = engine::TypeRegistry::Instance().Find("Game.Scenes.SceneController_Logo");
    // The placeholder texts contain neither a file name nor the module's name. A caller looking
    // for one of those therefore fails and prints the placeholder as the reason.
    if (type == nullptr)
        return "<no module type>";
    auto component = type->create();
    try {
        type->setField(*component, "nextScene", std::int64_t{3});
    } catch (const core::FormatError& e) {
        return e.stackText();
    }
    return "<nothing thrown>";
}

// Symbols reach libelf and libdw only when the signature binds them to the image; any others
// cost the frames their file and line, with a warning that says why, never the load.
TEST_F(RuntimeTest, OnlySymbolsTheSignatureBindsGiveFileAndLine) {
    const auto image = fixtures::Read("modules/namespaced/Assembly-CSharp.dll");
    const auto pdb = fixtures::Read("modules/namespaced/Assembly-CSharp.pdb");
    const auto payload = Payload(image);
    const auto key = fixtures::DevKey();
    Bytes altered = pdb;
    altered[altered.size() / 2] ^= 0x01;
    struct Case {
        const char* what;
        Bytes image, symbols;
        const char* warning;  // nullptr: the symbols are read
    };
    const Case cases[] = {
        {"its own symbols", image, pdb, nullptr},
        {"another module's symbols", image, fixtures::Read("modules/good/Assembly-CSharp.pdb"),
         "is not the one the module was signed with"},
        {"its symbols with one byte altered", image, altered,
         "is not the one the module was signed with"},
        {"junk", image, Bytes(4096, 0xA5), "is not the one the module was signed with"},
        {"signed without symbols", pipeline::ImageSigner::Sign(payload, {}, key), pdb,
         "signed without a symbol file"},
        {"the first trailer version", pipeline::ImageSigner::SignVersion1(payload, key), pdb,
         "covers no symbol file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine::LogCapture log;
        const auto& m = rt.LoadModule(c.image, c.symbols);
        EXPECT_EQ(m.FullName(), "Assembly-CSharp, Version=1.0.0.0");
        // Judged on the first capture inside the module, not at the load.
        EXPECT_TRUE(log.texts(engine::LogChannel::Warning).empty());
        EXPECT_EQ(m.Symbols().size(), c.symbols.size());
        const auto stack = StackInsideNamespacedModule();
        const auto warnings = log.texts(engine::LogChannel::Warning);
        if (c.warning == nullptr) {
            EXPECT_NE(stack.find("HotUpdateModule.h:"), std::string::npos) << stack;
            EXPECT_EQ(m.Symbols().size(), pdb.size());
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            EXPECT_EQ(stack.find("HotUpdateModule.h:"), std::string::npos) << stack;
            EXPECT_NE(stack.find("(in Assembly-CSharp)"), std::string::npos) << stack;
            EXPECT_TRUE(m.Symbols().empty());
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(
                warnings[0].starts_with("[Runtime] symbols of module 'Assembly-CSharp' "
                                        "refused, its frames show no file and line: "))
                << warnings[0];
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    }
}

// The load keeps the caller's symbol bytes unread: they stay unreadable through it, and the
// first capture inside the module reads them for its file and line.
TEST_F(RuntimeTest, LoadWithSharedSymbolsReadsNoneOfThem) {
    const auto image = fixtures::Read("modules/namespaced/Assembly-CSharp.dll");
    auto symbols =
        std::make_shared<const Bytes>(fixtures::Read("modules/namespaced/Assembly-CSharp.pdb"));
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // mprotect works on whole pages, so the start is rounded up and the end down to leave
    // neighbouring heap data accessible. With 4096-byte pages, data at 0x10010 of size 0x20000
    // protects 0x11000 up to 0x30000.
    const auto begin = (reinterpret_cast<std::uintptr_t>(symbols->data()) + page - 1) & ~(page - 1);
    const auto end =
        (reinterpret_cast<std::uintptr_t>(symbols->data()) + symbols->size()) & ~(page - 1);
    // Demands more than 16 whole pages inside the buffer, so that the protected range covers a
    // substantial part of the file. It also rules out an empty or negative range.
    ASSERT_GT(end, begin + 16 * page);
    auto* protectedPages = reinterpret_cast<void*>(begin);
    // Any read of them during the load ends the test with SIGSEGV.
    ASSERT_EQ(::mprotect(protectedPages, end - begin, PROT_NONE), 0);
    engine::LogCapture log;
    const auto& m = rt.LoadModule(image, symbols);
    // Access must return before the stack capture below, which does read the symbols, and before
    // the buffer is freed.
    ASSERT_EQ(::mprotect(protectedPages, end - begin, PROT_READ | PROT_WRITE), 0);
    // Equal addresses show that the module shares the caller's buffer. A copy would have had to
    // read it.
    EXPECT_EQ(m.Symbols().data(), symbols->data());
    const auto stack = StackInsideNamespacedModule();
    EXPECT_NE(stack.find("HotUpdateModule.h:"), std::string::npos) << stack;
    EXPECT_TRUE(log.texts(engine::LogChannel::Warning).empty());
}

// Under the development switch, unbound symbols are read as given: a damaged file costs the
// frames their lines, not the load or the capture.
TEST_F(RuntimeTest, DamagedSymbolsReadUnderTheDevelopmentSwitchStillNameTheModule) {
    runtime::Settings dev;
    dev.allowUnsigned = true;
    rt.Configure(dev);
    const auto payload = Payload(fixtures::Read("modules/namespaced/Assembly-CSharp.dll"));
    const auto pdb = fixtures::Read("modules/namespaced/Assembly-CSharp.pdb");
    Bytes truncated(pdb.begin(), pdb.begin() + static_cast<std::ptrdiff_t>(pdb.size() / 3));
    for (const Bytes* symbols : {&pdb, static_cast<const Bytes*>(&truncated)}) {
        rt.LoadModule(payload, *symbols);
        const auto stack = StackInsideNamespacedModule();
        EXPECT_NE(stack.find(symbols == &pdb ? "HotUpdateModule.h:" : "(in Assembly-CSharp)"),
                  std::string::npos)
            << stack;
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    }
}

TEST_F(RuntimeTest, TestModuleVariantsReflectWhatTheyDeclare) {
    {
        const auto& m = Load("static-fields", "Assembly-CSharp");
        const auto* logo = m.GetType("SceneController_Logo");
        ASSERT_NE(logo, nullptr);
        ASSERT_EQ(logo->GetFields().size(), 2u);
        for (const auto& f : logo->GetFields())
            EXPECT_TRUE(f.isStatic) << f.name;
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    }
    {
        const auto& m = Load("many-types", "Assembly-CSharp");
        EXPECT_EQ(m.GetType("SceneController_Logo"), nullptr);
        auto types = m.GetTypes();
        ASSERT_EQ(types.size(), 30u);
        EXPECT_EQ(types[0]->FullName(), "Game.Many.Type0");
        EXPECT_EQ(types[29]->FullName(), "Game.Many.Type29");
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    }
    {
        const auto& m = Load("types-throw", "Assembly-CSharp");
        EXPECT_EQ(m.GetType("SceneController_Logo"), nullptr);
        try {
            m.GetTypes();
            FAIL() << "a module with a broken declaration listed its types";
        } catch (const runtime::TypeLoadError& e) {
            EXPECT_NE(e.message().find("Game.Data.Missing"), std::string::npos) << e.message();
        }
        EXPECT_NE(m.GetType("Game.SceneController_Logo"), nullptr);
        EXPECT_THROW(m.GetType("Game.Shop"), runtime::TypeLoadError);
        runtime::RuntimeTestPeer::ForgetLoadedModules(rt);
    }
    {
        const auto& m = Load("namespaced", "Assembly-CSharp");
        EXPECT_EQ(m.GetType("SceneController_Logo"), nullptr);
        EXPECT_EQ(rt.FindType("SceneController_Logo, Assembly-CSharp"), nullptr);
        auto types = m.GetTypes();
        ASSERT_EQ(types.size(), 1u);
        EXPECT_EQ(types[0]->Name(), "SceneController_Logo");
        EXPECT_EQ(types[0]->FullName(), "Game.Scenes.SceneController_Logo");
    }
}

TEST_F(RuntimeTest, SecondImageOfALoadedModule) {
    const auto signedImage = fixtures::Read("modules/good/Assembly-CSharp.dll");
    const auto& first = rt.LoadModule(signedImage);
    // Comparing addresses proves that no second module was created for the same image.
    EXPECT_EQ(&rt.LoadModule(signedImage), &first) << "the same image returns the loaded module";
    auto settings = fixtures::TrustDevKey();
    // The bare payload carries no signature, so it needs the switch to get as far as the
    // comparison with the loaded module.
    settings.allowUnsigned = true;
    rt.Configure(settings);
    EXPECT_EQ(&rt.LoadModule(Payload(signedImage)), &first) << "with or without its trailer";

    // Taken as a baseline because the list may hold precompiled modules as well. What matters is
    // that the refused image adds and removes nothing.
    const auto count = rt.GetModules().size();
    try {
        Load("static-fields", "Assembly-CSharp");
        FAIL() << "a different image replaced a loaded module";
    } catch (const runtime::ModuleLoadError& e) {
        EXPECT_NE(e.message().find("already loaded"), std::string::npos) << e.message();
    }
    EXPECT_EQ(rt.GetModules().size(), count);
    EXPECT_EQ(rt.FindModule("Assembly-CSharp"), &first);
}

// Names the exception type a refusal must arrive as, so that a table row can state it and the
// handlers can check which of them ran.
enum class Kind { Signature, BadImage, Load };

TEST_F(RuntimeTest, RefusesBadImagesBeforeAnyOfTheirCodeRuns) {
    ::unsetenv("AOT_SENTINEL_RAN");
    ::unsetenv("AOT_NO_MANIFEST_RAN");
    const auto key = fixtures::DevKey();
    const auto sentinel = fixtures::Read("modules/sentinel/Sentinel.dll");
    auto sign = [&](const Bytes& payload) { return pipeline::ImageSigner::Sign(payload, {}, key); };
    Bytes random(64 * 1024);
    std::mt19937 gen(7);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(gen());

    struct Case {
        const char* what;
        std::function<Bytes()> image;
        Kind kind;
        const char* message;
        runtime::Settings settings;
    };
    const Case cases[] = {
        {"random bytes", [&] { return random; }, Kind::Signature, "not signed",
         fixtures::TrustDevKey()},
        {"signed random bytes", [&] { return sign(random); }, Kind::BadImage, "no ELF header",
         fixtures::TrustDevKey()},
        {"truncated ELF",
         [&] {
             auto p = Payload(sentinel);
             p.resize(p.size() / 2);
             return sign(p);
         },
         Kind::BadImage, "truncated", fixtures::TrustDevKey()},
        {"ELF header only",
         [&] {
             auto p = Payload(sentinel);
             p.resize(64);
             return sign(p);
         },
         Kind::BadImage, "truncated", fixtures::TrustDevKey()},
        {"library without manifest",
         [&] { return fixtures::Read("modules/no-manifest/NoManifest.dll"); }, Kind::BadImage,
         "exports no aot_module_manifest", fixtures::TrustDevKey()},
        {"tampered image",
         [&] {
             auto image = sentinel;
             image[image.size() / 3] ^= 0x40;
             return image;
         },
         Kind::Signature, "does not verify", fixtures::TrustDevKey()},
        {"unsigned image", [&] { return Payload(sentinel); }, Kind::Signature, "not signed",
         fixtures::TrustDevKey()},
        {"wrong key", [&] { return fixtures::Read("modules/wrong-key/Sentinel.dll"); },
         Kind::Signature, "not trusted", fixtures::TrustDevKey()},
        {"no trusted key configured", [&] { return sentinel; }, Kind::Signature, "no trusted keys",
         runtime::Settings{}},
        {"empty image", [&] { return Bytes{}; }, Kind::Signature, "not signed",
         fixtures::TrustDevKey()},
    };
    const auto before = rt.GetModules().size();
    for (const auto& c : cases) {
        rt.Configure(c.settings);
        // Readying a load runs no code either, and leaves the load's verdict as it was.
        rt.PrepareModule(c.image());
        try {
            rt.LoadModule(c.image());
            ADD_FAILURE() << c.what << " was loaded";
        } catch (const runtime::SignatureError& e) {
            EXPECT_EQ(c.kind, Kind::Signature) << c.what << ": " << e.message();
            EXPECT_NE(e.message().find(c.message), std::string::npos)
                << c.what << ": " << e.message();
        } catch (const runtime::BadImageError& e) {
            EXPECT_EQ(c.kind, Kind::BadImage) << c.what << ": " << e.message();
            EXPECT_NE(e.message().find(c.message), std::string::npos)
                << c.what << ": " << e.message();
        }
        EXPECT_EQ(std::getenv("AOT_SENTINEL_RAN"), nullptr) << c.what << " ran module code";
        EXPECT_EQ(std::getenv("AOT_NO_MANIFEST_RAN"), nullptr) << c.what << " ran module code";
    }
    EXPECT_EQ(rt.GetModules().size(), before);

    // The marker works: the untouched image, trusted, runs its code when loaded, not before.
    rt.Configure(fixtures::TrustDevKey());
    rt.PrepareModule(sentinel);
    EXPECT_EQ(std::getenv("AOT_SENTINEL_RAN"), nullptr) << "readying the load ran module code";
    rt.LoadModule(sentinel);
    EXPECT_STREQ(std::getenv("AOT_SENTINEL_RAN"), "1");
}

// Signed by the build, so the loader sees them: the manifest itself is what is wrong.
TEST_F(RuntimeTest, BrokenManifestsAreRefusedAndNotListed) {
    struct Case {
        const char* variant;
        const char* file;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"bad-manifest", "BadManifest", Kind::BadImage, "type table lies outside"},
        {"no-factory", "NoFactory", Kind::BadImage, "has no factory"},
        {"claims-precompiled", "ClaimsPrecompiled", Kind::Load, "precompiled module"},
    };
    // The whole list is kept, not just its length, so that a swapped or reordered entry would be
    // noticed as well.
    const auto before = rt.GetModules();
    for (const auto& c : cases) {
        try {
            Load(c.variant, c.file);
            ADD_FAILURE() << c.variant << " was accepted";
        } catch (const runtime::BadImageError& e) {
            // The message alone is not enough: a broken table and a false claim to be precompiled
            // must reach the caller as different exception types.
            EXPECT_EQ(c.kind, Kind::BadImage) << c.variant << ": " << e.message();
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        } catch (const runtime::ModuleLoadError& e) {
            EXPECT_EQ(c.kind, Kind::Load) << c.variant << ": " << e.message();
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
        EXPECT_EQ(rt.GetModules(), before) << c.variant;
    }
    EXPECT_EQ(engine::TypeRegistry::Instance().Find("Thing"), nullptr);
    EXPECT_TRUE(rt.FindModule("aot_core")->IsPrecompiled());
}

TEST_F(RuntimeTest, UnsignedImagesLoadOnlyWithTheDevelopmentSwitch) {
    const auto unsignedImage = Payload(fixtures::Read("modules/namespaced/Assembly-CSharp.dll"));
    // Empty settings have neither a trusted key nor the switch, so the same bytes are refused
    // first and accepted once the switch is on.
    rt.Configure({});
    EXPECT_THROW(rt.LoadModule(unsignedImage), runtime::SignatureError);
    runtime::Settings development;
    development.allowUnsigned = true;
    rt.Configure(development);
    EXPECT_EQ(rt.LoadModule(unsignedImage).Name(), "Assembly-CSharp");
}

TEST_F(RuntimeTest, PrecompiledModulesComeFirstWithTheirLibraries) {
    Load("good", "Assembly-CSharp");
    // Registered after the module was loaded, yet expected ahead of it. The order of the list
    // depends on the kind of module, not on the order of the calls.
    rt.RegisterPrecompiledModule("runtime_tests");
    auto modules = rt.GetModules();
    std::vector<std::string> names;
    for (const auto* m : modules)
        names.push_back(m->Name());
    for (const char* name : {"aot_core", "aot_engine", "aot_runtime", "runtime_tests"}) {
        const auto* m = rt.FindModule(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_TRUE(m->IsPrecompiled());
        EXPECT_EQ(m->FullName(), std::string(name) + ", Version=1.0.0.0");
        // Unlike a module loaded from bytes, whose location is empty, a precompiled one has a
        // place on disk. Its type list is empty.
        EXPECT_FALSE(m->Location().empty());
        EXPECT_TRUE(m->GetTypes().empty());
    }
    EXPECT_NE(rt.FindModule("aot_core")->Location().find("libaot_core.so"), std::string::npos);
    EXPECT_EQ(names.back(), "Assembly-CSharp") << "loaded modules follow the precompiled ones";
}

}  // namespace
