// aot-pack's keygen, sign and metadata commands, run as the build runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "Fixtures.h"
#include "core/File.h"
#include "runtime/MetadataImage.h"
#include "runtime/SignedImage.h"
#include "testing/Emulator.h"

namespace {

namespace fs = std::filesystem;

int Pack(const std::string& args) {
    const std::string command =
        testing_support::ShellLaunch(std::string(std::getenv("AOT_BIN")) + "/aot-pack") + " " +
        args + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PackCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder. Ids
        // are reused, so anything left by an earlier run is removed first.
        dir = fs::temp_directory_path() / ("aot-pack-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string In(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(PackCommands, KeygenWritesAPairAndNeverOverwritesIt) {
    ASSERT_EQ(Pack("keygen " + In("a.key") + " " + In("a.pub")), 0);
    auto key = pipeline::PrivateKey::FromFile(In("a.key"));
    EXPECT_EQ(runtime::PublicKey::FromFile(In("a.pub")), key.Public());
    EXPECT_EQ(fs::status(In("a.key")).permissions() & fs::perms::others_read, fs::perms::none);

    EXPECT_EQ(Pack("keygen " + In("a.key") + " " + In("a.pub")), 1);
    EXPECT_EQ(pipeline::PrivateKey::FromFile(In("a.key")).Public(), key.Public());
    EXPECT_EQ(Pack("keygen " + In("only-one.key")), 2);

    // Replacing a world-readable file leaves a key only its owner can read.
    core::File::WriteAllBytes(In("open.key"), "old");
    fs::permissions(In("open.key"), fs::perms::all);
    ASSERT_EQ(Pack("keygen --force " + In("open.key") + " " + In("open.pub")), 0);
    EXPECT_EQ(fs::status(In("open.key")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NO_THROW(pipeline::PrivateKey::FromFile(In("open.key")));
}

TEST_F(PackCommands, SignAppendsAVerifiableTrailerAndRefusesNonLibraries) {
    ASSERT_EQ(Pack("keygen " + In("k.key") + " " + In("k.pub")), 0);
    const auto sentinel = fixtures::Path("modules/sentinel/Sentinel.dll");
    ASSERT_EQ(Pack("sign --key " + In("k.key") + " " + sentinel + " " + In("resigned.dll")), 0);
    auto bytes = core::File::ReadAllBytes(In("resigned.dll"));
    auto image = runtime::SignedImage::Parse(bytes);
    // Only the key generated above is trusted, so verification passes only if the new signature
    // was made with it.
    const runtime::PublicKey trusted[] = {runtime::PublicKey::FromFile(In("k.pub"))};
    EXPECT_NO_THROW(image.Verify(trusted));
    EXPECT_EQ(bytes.size(), core::File::ReadAllBytes(sentinel).size())
        << "re-signing replaces the old trailer";

    core::File::WriteAllBytes(In("text.txt"), "not a library");
    // Input that is not a library gives 1, while a missing --key option or key file gives 2. None
    // of these failures may leave an output file behind.
    EXPECT_EQ(Pack("sign --key " + In("k.key") + " " + In("text.txt") + " " + In("out.dll")), 1);
    EXPECT_FALSE(fs::exists(In("out.dll")));
    EXPECT_EQ(Pack("sign " + sentinel + " " + In("out.dll")), 2);
    EXPECT_EQ(Pack("sign --key " + In("missing.key") + " " + sentinel + " " + In("out.dll")), 2);
    EXPECT_FALSE(fs::exists(In("out.dll")));
}

TEST_F(PackCommands, MetadataNamesTheModuleAfterItsLibrary) {
    const std::string lib = std::string(std::getenv("AOT_BIN")) + "/../lib/libaot_core.so";
    ASSERT_EQ(Pack("metadata " + lib + " " + In("core.bytes")), 0);
    auto image = runtime::MetadataImage::Parse(core::File::ReadAllBytes(In("core.bytes")));
    // The default name is the file name without its "lib" prefix and ".so" suffix: libaot_core.so
    // gives aot_core.
    EXPECT_EQ(image.moduleName, "aot_core");
    EXPECT_FALSE(image.symbols.empty());
    // An explicit --name takes precedence over the name derived from the file.
    ASSERT_EQ(Pack("metadata --name Other " + lib + " " + In("other.bytes")), 0);
    EXPECT_EQ(runtime::MetadataImage::Parse(core::File::ReadAllBytes(In("other.bytes"))).moduleName,
              "Other");
    core::File::WriteAllBytes(In("text.txt"), "not a library");
    EXPECT_EQ(Pack("metadata " + In("text.txt") + " " + In("bad.bytes")), 1);
    EXPECT_FALSE(fs::exists(In("bad.bytes")));
}

}  // namespace
