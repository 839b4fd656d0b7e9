// Helpers of the delivery tests: a scratch folder, releases published with the real
// `aot-pack release` into a folder that a real nginx serves, and the persistent folder's
// content read back as path -> bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "NginxServer.h"
#include "core/File.h"
#include "core/PersistentFolders.h"
#include "net/Catalog.h"
#include "net/Sha256.h"
#include "net/Signatures.h"
#include "net/Updater.h"
#include "pipeline/PrivateKey.h"
#include "runtime/PublicKey.h"
#include "testing/Emulator.h"
#include "update/BootFolders.h"

using Files = std::map<std::string, std::string>;

// Without AOT_BIN the tools are looked for in the current folder.
inline std::string Bin(const std::string& tool) {
    const char* bin = std::getenv("AOT_BIN");
    return std::string(bin ? bin : ".") + "/" + tool;
}

// The start of a command line that runs a built tool (through the emulator on a cross build).
inline std::string Launch(const std::string& tool) {
    return testing_support::ShellLaunch(Bin(tool));
}

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
        // quote added and a new part opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs a command line; returns its exit status and leaves its output in `output`.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    std::string out;
    // Standard error is merged in, so a failed tool's message reaches the test's report.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    int status = pipe ? ::pclose(pipe) : -1;
    if (output)
        *output = out;
    // A shell ended by a signal and a popen that failed both give -1, which no real exit status
    // can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string RandomBytes(std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so the same seed and size give the same bytes
    // in each run.
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Serves `json` as the catalog at `www`, signed by the key in `keyFile`: for catalogs that
// aot-pack would refuse or not write.
inline void PublishSignedCatalog(const std::string& www, const std::string& keyFile,
                                 const std::string& json) {
    auto key = pipeline::PrivateKey::FromFile(keyFile);
    net::SignatureFile signatures;
    signatures.signatures.push_back(
        {key.Public().Id(),
         key.Sign(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()))});
    WriteFile(www + "/signatures/" + net::Sha256::OfBytes(json) + ".sig", signatures.ToJson());
    WriteFile(www + "/catalog.json", json);
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// path -> SHA-256, so that a failed comparison prints something readable.
inline Files Digests(const Files& files) {
    Files digests;
    // Keys that end in a slash are the empty-folder marks of PersistentFiles; they keep their
    // empty value, so the two maps can be compared directly.
    for (const auto& [path, bytes] : files)
        digests[path] = path.ends_with("/") ? "" : net::Sha256::OfBytes(bytes);
    return digests;
}

// The three folders the boot layer reads, as path -> SHA-256 of the content; also
// "<folder>/" for an empty folder, which must never be left behind.
inline Files PersistentFiles(const std::string& root) {
    namespace fs = std::filesystem;
    Files files;
    for (std::string_view folder : core::PersistentFolders::kReleaseFolders) {
        fs::path dir = fs::path(root) / folder;
        if (!fs::is_directory(dir))
            continue;
        if (fs::is_empty(dir))
            files[std::string(folder) + "/"] = "";
        for (const auto& entry : fs::directory_iterator(dir))
            files[std::string(folder) + "/" + entry.path().filename().string()] =
                net::Sha256::OfFile(entry.path().string());
    }
    return files;
}

class DeliveryTest : public ::testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/aot-net-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::filesystem::permissions(
            dir_, std::filesystem::perms::all ^ std::filesystem::perms::others_write);
        std::filesystem::create_directories(dir_ + "/www");
        persistent_ = dir_ + "/persistent";
        std::filesystem::create_directories(persistent_);
        key_ = dir_ + "/release.key";
        ASSERT_EQ(RunCommand(Launch("aot-pack") + " keygen " + key_ + " " + key_ + ".pub"), 0);
        nginx_ = std::make_unique<NginxServer>(dir_ + "/www", dir_ + "/nginx");
    }
    void TearDown() override {
        nginx_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Publishes `files` as release `version` at the server's root (or under `sub`).
    void Publish(const Files& files, const std::string& version, const std::string& key = "") {
        static int count = 0;
        std::string src = dir_ + "/src-" + std::to_string(++count);
        for (const auto& [path, bytes] : files)
            WriteFile(src + "/" + path, bytes);
        std::string output;
        ASSERT_EQ(RunCommand(Launch("aot-pack") + " release --from " + src + " --version " +
                                 version + " --key " + (key.empty() ? key_ : key) + " --out " +
                                 dir_ + "/www --allow-removals",
                             &output),
                  0)
            << output;
    }

    net::UpdateSettings Settings(std::string url = "") const {
        net::UpdateSettings settings;
        settings.url = url.empty() ? nginx_->url() : url;
        settings.trustedKeys.push_back(runtime::PublicKey::FromFile(key_ + ".pub"));
        settings.folders = update::BootFolders();
        settings.retry.attempts = 3;
        settings.retry.firstDelay = std::chrono::milliseconds(20);
        settings.retry.connectTimeout = std::chrono::milliseconds(1000);
        settings.retry.stallTimeout = std::chrono::seconds(5);
        return settings;
    }

    net::UpdateResult Check(std::string url = "") {
        // A new Updater for each call, as after a restart: nothing held in an earlier object can
        // help this check.
        return net::Updater(persistent_, Settings(url)).Check();
    }

    // A file of the delivery's own records.
    std::string StatePath(std::string_view name) const {
        return core::Path::Combine(persistent_, core::PersistentFolders::kHotUpdateState, name);
    }

    std::string dir_;
    std::string persistent_;
    std::string key_;
    std::unique_ptr<NginxServer> nginx_;
};
