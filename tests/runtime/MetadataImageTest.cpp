/*
 * Checks the byte format of metadata images, what an ELF module tells about its libraries, and the
 * rules by which the runtime accepts one image per precompiled module. The format tests build an
 * image in memory and damage its bytes. The runtime tests share the process's one Runtime, where
 * an accepted image stays until RuntimeTestPeer forgets it, so each of them starts with that reset
 * and does not depend on the others.
 */
#include "runtime/MetadataImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "Fixtures.h"
#include "core/File.h"
#include "runtime/ElfImage.h"
#include "runtime/Runtime.h"
#include "runtime/RuntimeError.h"
#include "runtime/Sha256.h"
#include "runtime/SignedImage.h"
#include "testing/RuntimeTestPeer.h"

namespace {

using runtime::MetadataResult;

// The input is out of order and repeats "a" on purpose: after a round trip the symbols must be a,
// b, c.
runtime::MetadataImage Sample() {
    return runtime::MetadataImage::ForModule("aot_core", {"b", "a", "c", "a"});
}

TEST(MetadataImage, RoundTripsWithSortedSymbols) {
    auto parsed = runtime::MetadataImage::Parse(Sample().Serialize());
    EXPECT_EQ(parsed.moduleName, "aot_core");
    EXPECT_EQ(parsed.symbols, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(parsed.digest, runtime::MetadataImage::DigestOf({"a", "b", "c"}));
}

// The digest other tools compute: SHA-256 of the sorted symbols, one per line.
TEST(MetadataImage, DigestIsTheSha256OfTheSymbolLines) {
    const auto digest = runtime::MetadataImage::DigestOf({"a", "b", "c"});
    EXPECT_EQ(runtime::Sha256::Hex(digest, digest.size()),
              "880553fca8fcea94e325ee2cfb48e5a985cc797f39a14cc6d3cedecfeb2ae4d2");
}

TEST(MetadataImage, DamagedImagesAreRefused) {
    const auto good = Sample().Serialize();
    struct Case {
        const char* what;
        std::function<void(fixtures::Bytes&)> damage;
    };
    // The offsets follow Sample()'s layout: magic at 0, little-endian version at 8, name length at
    // 12, the 8 bytes of "aot_core" at 16, the 32-byte digest at 24, the symbol count at 56, then
    // the symbols. A different module name in Sample() moves everything behind it. Each symbol
    // takes 5 bytes, a 4-byte length and one letter, so swapping the last byte with the sixth from
    // the end turns a, b, c into a, c, b.
    const Case cases[] = {
        {"bad magic", [](auto& b) { b[0] = 'X'; }},
        {"format version 2", [](auto& b) { b[8] = 2; }},
        {"name length past the end",
         [](auto& b) {
             // The length becomes 65535, far more than the bytes that follow.
             b[12] = 0xFF;
             b[13] = 0xFF;
         }},
        {"a digest byte", [](auto& b) { b[12 + 4 + 8] ^= 1; }},
        {"symbol count too large", [](auto& b) { b[12 + 4 + 8 + 32 + 3] = 0x7F; }},
        {"unsorted symbols", [](auto& b) { std::swap(b[b.size() - 1], b[b.size() - 6]); }},
        {"stray byte at the end", [](auto& b) { b.push_back(0); }},
        {"empty module name",
         [](auto& b) { b = runtime::MetadataImage::ForModule("", {"a"}).Serialize(); }},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        EXPECT_THROW(runtime::MetadataImage::Parse(bytes), runtime::BadImageError) << c.what;
    }
    // Cuts the image at each length from 0 to one byte short, so a cut inside a field and one
    // between two fields must both be refused.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(runtime::MetadataImage::Parse(std::span(good.data(), n)),
                     runtime::BadImageError)
            << "a prefix of " << n << " bytes";
}

TEST(ElfImage, ListsTheLibrariesAModuleNeedsAndWhereItLooksForThem) {
    const auto bytes = fixtures::Read("modules/sentinel/Sentinel.dll");
    const auto image = runtime::SignedImage::Parse(bytes);  // a view into `bytes`
    const auto elf = runtime::ElfImage::Parse(image.payload());
    const auto& needed = elf.neededLibraries();
    // In link order; a sanitizer build names its runtime among them too.
    const auto runtimeAt = std::find(needed.begin(), needed.end(), "libaot_runtime.so");
    const auto coreAt = std::find(needed.begin(), needed.end(), "libaot_core.so");
    // Both must be found before the order is compared: a missing libaot_core.so would leave coreAt
    // at the end, and the comparison would still pass.
    ASSERT_NE(runtimeAt, needed.end());
    ASSERT_NE(coreAt, needed.end());
    EXPECT_LT(runtimeAt, coreAt);
    // The build's run path: a folder that holds the layer's libraries.
    ASSERT_FALSE(elf.runPath().empty());
    EXPECT_TRUE(std::filesystem::exists(elf.runPath()[0] + "/libaot_runtime.so"))
        << elf.runPath()[0];
}

TEST(MetadataResult, EveryCodeHasASymbolicName) {
    EXPECT_EQ(runtime::MetadataResultName(0), "OK");
    EXPECT_EQ(runtime::MetadataResultName(1), "BAD_IMAGE");
    EXPECT_EQ(runtime::MetadataResultName(2), "NOT_PRECOMPILED_MODULE");
    EXPECT_EQ(runtime::MetadataResultName(3), "IMAGE_MISMATCH");
    EXPECT_EQ(runtime::MetadataResultName(4), "ALREADY_SUPPLIED");
    EXPECT_EQ(runtime::MetadataResultName(5), "UNKNOWN_MODE");
    // A code without a name keeps its number in the text.
    EXPECT_EQ(runtime::MetadataResultName(77), "UNKNOWN_RESULT(77)");
}

// The runtime checks images against the libraries' own exports; the cases run in one sequence
// on the process's one runtime.
TEST(Runtime, SuppliesMetadataImagesOfPrecompiledModules) {
    auto& rt = runtime::Runtime::Instance();
    runtime::RuntimeTestPeer::ForgetSuppliedMetadata(rt);
    const auto* runtimeModule = rt.FindModule("aot_runtime");
    ASSERT_NE(runtimeModule, nullptr);
    auto exports = runtime::ElfImage::Parse(core::File::ReadAllBytes(runtimeModule->Location()))
                       .exportedSymbols();
    // Also keeps the erase at begin() + 3 below within the list.
    ASSERT_GT(exports.size(), 10u);
    auto fewer = exports;
    fewer.erase(fewer.begin() + 3);
    auto more = exports;
    more.push_back("zz_symbol_of_a_newer_build");
    // Builds a well-formed image around the given symbols, so a refusal below comes from the mode,
    // the module name or the symbol set, not from damaged bytes.
    auto image = [](std::vector<std::string> symbols, const char* name = "aot_runtime") {
        return runtime::MetadataImage::ForModule(name, std::move(symbols)).Serialize();
    };

    // The image itself would be accepted, so only the mode can be the cause; 0 and 1 are the modes
    // used elsewhere here.
    EXPECT_EQ(rt.SupplyMetadata(image(exports), 2), MetadataResult::UnknownMode);
    EXPECT_EQ(rt.SupplyMetadata(image(exports), -1), MetadataResult::UnknownMode);
    const fixtures::Bytes junk(100, 0x5A);
    EXPECT_EQ(rt.SupplyMetadata(junk, 1), MetadataResult::BadImage);
    EXPECT_EQ(rt.SupplyMetadata(image(exports, "Assembly-CSharp"), 1),
              MetadataResult::NotPrecompiledModule);
    // An image that lacks one of the library's exports is refused in both modes. One with an extra
    // symbol is refused in mode 0 but accepted in mode 1.
    EXPECT_EQ(rt.SupplyMetadata(image(fewer), 1), MetadataResult::ImageMismatch);
    EXPECT_EQ(rt.SupplyMetadata(image(fewer), 0), MetadataResult::ImageMismatch);
    EXPECT_EQ(rt.SupplyMetadata(image(more), 0), MetadataResult::ImageMismatch);
    // The refusals above must leave no trace on the module, or the valid supply that follows would
    // not return Ok.
    EXPECT_FALSE(runtimeModule->HasMetadata());
    EXPECT_EQ(rt.SupplyMetadata(image(more), 1), MetadataResult::Ok);
    EXPECT_TRUE(runtimeModule->HasMetadata());
    // Acceptance counts per module, not per image: this symbol list differs from the accepted one
    // and is still answered with AlreadySupplied.
    EXPECT_EQ(rt.SupplyMetadata(image(exports), 0), MetadataResult::AlreadySupplied);

    // The images the build made with aot-pack.
    EXPECT_EQ(rt.SupplyMetadata(fixtures::Read("metadata/aot_core.dll.bytes"), 1),
              MetadataResult::Ok);
    EXPECT_EQ(rt.SupplyMetadata(fixtures::Read("metadata/aot_engine.dll.bytes"), 0),
              MetadataResult::Ok);
    EXPECT_EQ(rt.SupplyMetadata(fixtures::Read("metadata/aot_core.dll.bytes"), 1),
              MetadataResult::AlreadySupplied);
}

TEST(Runtime, ForgettingSuppliedMetadataAcceptsTheSameImagesAgain) {
    auto& rt = runtime::Runtime::Instance();
    runtime::RuntimeTestPeer::ForgetSuppliedMetadata(rt);
    const auto core = fixtures::Read("metadata/aot_core.dll.bytes");
    const auto engine = fixtures::Read("metadata/aot_engine.dll.bytes");
    EXPECT_EQ(rt.SupplyMetadata(core, 1), MetadataResult::Ok);
    EXPECT_EQ(rt.SupplyMetadata(engine, 0), MetadataResult::Ok);
    EXPECT_EQ(rt.SupplyMetadata(core, 1), MetadataResult::AlreadySupplied);

    runtime::RuntimeTestPeer::ForgetSuppliedMetadata(rt);
    for (const auto* m : rt.GetModules())
        EXPECT_FALSE(m->HasMetadata()) << m->Name();
    // The modes are swapped against the first round, so the forgotten mode does not bind the next
    // supply.
    EXPECT_EQ(rt.SupplyMetadata(core, 0), MetadataResult::Ok);
    EXPECT_EQ(rt.SupplyMetadata(engine, 1), MetadataResult::Ok);
    EXPECT_TRUE(rt.FindModule("aot_core")->HasMetadata());
    // Supplying two modules must not mark a third one.
    EXPECT_FALSE(rt.FindModule("aot_runtime")->HasMetadata());
}

// Supplies race on one module from several threads: exactly one of them is accepted.
TEST(Runtime, ConcurrentSuppliesOfOneImageAcceptItOnce) {
    auto& rt = runtime::Runtime::Instance();
    const auto core = fixtures::Read("metadata/aot_core.dll.bytes");
    for (int round = 0; round < 20; ++round) {
        runtime::RuntimeTestPeer::ForgetSuppliedMetadata(rt);
        std::atomic<int> ok = 0, already = 0, other = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Threads 0 and 2 use mode 0, threads 1 and 3 mode 1. The image fits both modes,
                // so whichever thread comes first gets Ok and the outcome does not depend on the
                // mode.
                switch (rt.SupplyMetadata(core, t % 2)) {
                    case MetadataResult::Ok:
                        ++ok;
                        break;
                    case MetadataResult::AlreadySupplied:
                        ++already;
                        break;
                    default:
                        ++other;
                }
            });
        for (auto& t : threads)
            t.join();
        // The counters are read only after the joins, when they are final: of four supplies one
        // wins and the other three find the module taken.
        EXPECT_EQ(ok, 1) << "round " << round;
        EXPECT_EQ(already, 3) << "round " << round;
        EXPECT_EQ(other, 0) << "round " << round;
    }
}

}  // namespace
