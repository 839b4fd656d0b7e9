// aot-pack keygen, key-id, sign and verify, against the runtime's own reading of keys and
// signatures.
#include <gtest/gtest.h>

#include "PackTool.h"
#include "pipeline/ImageSigner.h"
#include "runtime/PublicKey.h"
#include "runtime/Runtime.h"
#include "runtime/RuntimeError.h"
#include "runtime/Settings.h"
#include "runtime/SignedImage.h"

namespace {

namespace fs = std::filesystem;
using packtest::Pack;
using packtest::Read;
using packtest::TempDir;
using packtest::Write;

// Commands end their output with a newline. Removing it lets an id be compared with another or
// placed in the middle of an expected message.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST(Keys, KeygenRefusesOnePathForBothKeys) {
    TempDir dir;
    // The second pair spells the same file in two ways, so comparing the two arguments as plain
    // strings would not catch it. Exit code 2 sets this misuse apart from the failures below,
    // which exit with 1.
    for (const auto& pair : {std::pair(dir / "k", dir / "k"), std::pair(dir / "k", dir / "./k")}) {
        auto run = Pack({"keygen", pair.first, pair.second});
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_EQ(dir.Files(), std::vector<std::string>{});
    }
}

TEST(Keys, KeygenNeverLeavesOneKeyWithoutTheOther) {
    TempDir dir;
    // The public key cannot be written (its folder is a file): no private key either.
    Write(dir / "file", "x");
    // The private key's own path is writable, so a tool that wrote it first and then failed on the
    // public key would leave a.key behind. The folder listing must show nothing but the blocking
    // file.
    auto run = Pack({"keygen", dir / "a.key", dir / "file/a.pub"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"file"});

    // An existing public key without --force: nothing is written, the old file stays.
    Write(dir / "b.pub", "old");
    run = Pack({"keygen", dir / "b.key", dir / "b.pub"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("use --force"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "b.key"));
    EXPECT_EQ(Read(dir / "b.pub"), "old");

    ASSERT_EQ(Pack({"keygen", "--force", dir / "b.key", dir / "b.pub"}).exit, 0);
    // Deriving the public half from the private key shows that both files belong to one pair and
    // that the old b.pub was really replaced.
    EXPECT_EQ(runtime::PublicKey::FromFile(dir / "b.pub"),
              pipeline::PrivateKey::FromFile(dir / "b.key").Public());
    // The full listing also proves that no temporary file is left over from any of the three runs.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"b.key", "b.pub", "file"}));
}

// Provides two key pairs, of which tests trust one, plus a module and two symbol files, of which
// one belongs to the module. The module is plain text, so signing it needs --any.
class Signed : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Pack({"keygen", dir / "trusted.key", dir / "trusted.pub"}).exit, 0);
        ASSERT_EQ(Pack({"keygen", dir / "other.key", dir / "other.pub"}).exit, 0);
        Write(dir / "module.dll", "module bytes, not a library: signed with --any");
        Write(dir / "module.pdb", "the module's symbols");
        Write(dir / "other.pdb", "some other module's symbols");
    }
    // Signs module.dll into a new file and returns its full path, which verify later prints at the
    // start of its line. The module itself is never changed, so one test can sign it many times.
    std::string Sign(const std::string& key, const std::string& out,
                     std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"sign", "--any", "--key", dir / key};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {dir / "module.dll", dir / out});
        auto run = Pack(args);
        EXPECT_EQ(run.exit, 0) << run.err;
        return dir / out;
    }
    // The first trailer version, as older pipelines wrote it.
    std::string SignVersion1(const std::string& key, const std::string& out) {
        const std::string payload = Read(dir / "module.dll");
        // Calls the signer library directly. An image of this version covers no symbol file, which
        // the verify cases below expect to see in the refusal.
        const auto image = pipeline::ImageSigner::SignVersion1(
            std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
            pipeline::PrivateKey::FromFile(dir / key));
        Write(dir / out, std::string(image.begin(), image.end()));
        return dir / out;
    }
    // Works for a public key file and for a signed module, so comparing two results tells whether
    // a module was signed by that key.
    std::string KeyId(const std::string& file) {
        auto run = Pack({"key-id", dir / file});
        EXPECT_EQ(run.exit, 0) << run.err;
        return Trimmed(run.out);
    }
    TempDir dir;
};

TEST_F(Signed, KeyIdIsTheIdTheRuntimeNamesAnUntrustedSignerBy) {
    const std::string id = KeyId("other.pub");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_NE(id, KeyId("trusted.pub"));

    runtime::Settings settings;
    // Only trusted.pub is trusted, so the module signed with other.key must be refused because of
    // its signer.
    settings.AddTrustedKeyFile(dir / "trusted.pub");
    auto& rt = runtime::Runtime::Instance();
    rt.Configure(settings);
    const std::string image = Read(Sign("other.key", "other.dll"));
    const std::vector<std::uint8_t> bytes(image.begin(), image.end());
    try {
        rt.LoadModule(bytes);
        FAIL() << "a module signed by an untrusted key loaded";
    } catch (const runtime::SignatureError& e) {
        // The runtime's message shows the id followed by dots, as in "(key 0123456789abcdef...)",
        // so the 16 characters printed by key-id must match exactly what stands there.
        EXPECT_NE(e.message().find("(key " + id + "...)"), std::string::npos) << e.message();
    }
}

TEST_F(Signed, KeyIdNamesTheSignerOfAModuleOfEitherTrailerVersion) {
    Sign("other.key", "v2.dll", {"--symbols", dir / "module.pdb"});
    SignVersion1("other.key", "v1.dll");
    EXPECT_EQ(KeyId("v2.dll"), KeyId("other.pub"));
    EXPECT_EQ(KeyId("v1.dll"), KeyId("other.pub"));
    // The unsigned module has no trailer and isn't a key file either, so there is no id to print
    // and the command must fail.
    auto run = Pack({"key-id", dir / "module.dll"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("neither a signed module nor a public key"), std::string::npos)
        << run.err;
}

TEST_F(Signed, VerifySaysWhetherSignedByWhichKeyAndWhetherItHolds) {
    const std::string good = Sign("trusted.key", "good.dll", {"--symbols", dir / "module.pdb"});
    const std::string bare = Sign("trusted.key", "bare.dll");
    const std::string other = Sign("other.key", "other.dll");
    const std::string old = SignVersion1("trusted.key", "old.dll");
    std::string altered = Read(good);
    // Byte 3 lies in the payload, where it turns the "u" of "module" into "t". The trailer is
    // untouched, so verify can still name the signer while reporting that the signature fails.
    altered[3] ^= 1;
    Write(dir / "altered.dll", altered);
    std::string alteredOld = Read(old);
    alteredOld[3] ^= 1;
    Write(dir / "altered-old.dll", alteredOld);
    const std::string trustedId = KeyId("trusted.pub");
    const std::string otherId = KeyId("other.pub");
    // The part shared by the lines in which the signature holds. What follows it says whether the
    // key is trusted and what became of the symbols.
    const std::string holds = ", signature holds, key trusted: ";
    // The keys and symbols are file names inside the test directory, while the module is a full
    // path. An empty symbols string means that --symbols is left out.
    struct Case {
        std::vector<std::string> keys;
        std::string symbols;
        std::string module;
        int exit;
        // The start of the expected output. Texts that end in a newline fix the whole line, and
        // the others stop inside the reason given in brackets.
        std::string says;
    };
    // Whether the signature holds and whether its key is trusted are reported separately. An
    // altered module can have a trusted key and a good module an untrusted one, and both are
    // refused. Refused symbols also give exit code 1, even though the module itself is valid.
    const Case cases[] = {
        {{"trusted.pub"},
         "",
         good,
         0,
         good + ": trailer version 2, signed by key " + trustedId + holds + "valid\n"},
        {{"other.pub", "trusted.pub"},
         "module.pdb",
         good,
         0,
         good + ": trailer version 2, signed by key " + trustedId + holds +
             "valid, symbols bound\n"},
        {{"trusted.pub"},
         "other.pdb",
         good,
         1,
         good + ": trailer version 2, signed by key " + trustedId + holds +
             "valid, symbols refused (the symbol file is not the one the module was signed "
             "with"},
        {{"trusted.pub"},
         "module.pdb",
         bare,
         1,
         bare + ": trailer version 2, signed by key " + trustedId + holds +
             "valid, symbols refused (the module was signed without a symbol file)\n"},
        {{"trusted.pub"},
         "",
         old,
         0,
         old + ": trailer version 1, signed by key " + trustedId + holds + "valid\n"},
        {{"trusted.pub"},
         "module.pdb",
         old,
         1,
         old + ": trailer version 1, signed by key " + trustedId + holds +
             "valid, symbols refused (the module's signature (trailer version 1) covers no "
             "symbol file"},
        {{"trusted.pub"},
         "",
         other,
         1,
         other + ": trailer version 2, signed by key " + otherId +
             ", signature holds, key not trusted: refused (module image is signed by a key"},
        {{"trusted.pub"},
         "",
         dir / "altered.dll",
         1,
         dir / "altered.dll" + ": trailer version 2, signed by key " + trustedId +
             ", signature does not hold, key trusted: refused (module image signature does not "
             "verify"},
        {{"trusted.pub"},
         "",
         dir / "altered-old.dll",
         1,
         dir / "altered-old.dll" + ": trailer version 1, signed by key " + trustedId +
             ", signature does not hold, key trusted: refused (module image signature does not "
             "verify"},
        {{"trusted.pub"}, "", dir / "module.dll", 1, dir / "module.dll" + ": not signed\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"verify"};
        // The slash binds tighter than the plus, so the path is built first and then joined to the
        // option. Listing other.pub before trusted.pub shows that the matching key needn't come
        // first.
        for (const auto& key : c.keys)
            args.push_back("--trusted-key=" + dir / key);
        if (!c.symbols.empty())
            args.insert(args.end(), {"--symbols", dir / c.symbols});
        args.push_back(c.module);
        auto run = Pack(args);
        EXPECT_EQ(run.exit, c.exit) << c.says << "\n" << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(c.says)) << c.says << "\n" << run.out;
    }
}

}  // namespace
