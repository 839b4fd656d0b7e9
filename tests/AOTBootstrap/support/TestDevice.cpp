/*
 * Lays out a package folder and a persistent-data folder under one temporary root, fills them with
 * plain files and bundles, and hands them to engine::Device. The text and byte overloads end in
 * Write, while Bundle goes through the pipeline's writer. A test fills the folders first and opens
 * the device afterwards; for OpenApk that order is binding, because it packs the package folder as
 * it stands at that moment. Destruction closes the device and then removes the whole tree.
 */
#include "TestDevice.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/File.h"
#include "core/PersistentFolders.h"
#include "engine/Device.h"
#include "pipeline/BundleWriter.h"
#include "pipeline/ZipWriter.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"

namespace testing_support {

namespace fs = std::filesystem;

TestDevice::TestDevice() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // and holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "aot-device-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(packageDir() + "/assets");
    fs::create_directories(packageDir() + "/builtin");
    fs::create_directories(persistentDir());
}

TestDevice::~TestDevice() {
    // Close comes before the removal so that the device is not left open on files that are being
    // deleted.
    engine::Device::Close();
    // The error_code overload reports a failed removal through its argument; the throwing one
    // could let an exception escape from a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TestDevice::Write(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open shows here too, because the stream keeps its failed state through write().
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void TestDevice::Streaming(std::string_view relative, std::string_view content) {
    Write(packageDir() + "/assets/" + std::string(relative), content);
}
void TestDevice::Streaming(std::string_view relative, const Bytes& content) {
    Streaming(relative,
              std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}
void TestDevice::Persistent(std::string_view relative, std::string_view content) {
    Write(persistentDir() + "/" + std::string(relative), content);
}
void TestDevice::Persistent(std::string_view relative, const Bytes& content) {
    Persistent(relative,
               std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}
void TestDevice::Builtin(std::string_view relative, std::string_view content) {
    Write(packageDir() + "/builtin/" + std::string(relative), content);
}

void TestDevice::Bundle(Where where, std::string_view name, const Assets& assets) {
    const std::string folder =
        core::Path::Combine(where == Where::Streaming ? packageDir() + "/assets" : persistentDir(),
                            core::PersistentFolders::kAssetBundles);
    fs::create_directories(folder);
    pipeline::BundleWriter writer(folder + "/" + std::string(name), name, /*compress=*/false);
    for (const auto& [path, content] : assets)
        writer.AddBytes(path, content);
    writer.Commit();
}

void TestDevice::Open() {
    engine::Device::Open(packageDir(), persistentDir());
}

void TestDevice::OpenApk() {
    // The archive lies beside the package folder ("<root>/app.apk" and "<root>/app"), so the walk
    // below does not come across its own output.
    pipeline::ZipWriter zip(apkPath());
    for (const auto& entry : fs::recursive_directory_iterator(packageDir())) {
        if (!entry.is_regular_file())
            continue;
        // Entry names are relative to the package folder and use forward slashes:
        // "<root>/app/assets/a.txt" becomes "assets/a.txt".
        const std::string name = fs::relative(entry.path(), packageDir()).generic_string();
        // Bundles must be stored to open in place; everything else may be deflated.
        const bool bundle = name.find("/" + std::string(core::PersistentFolders::kAssetBundles) +
                                      "/") != std::string::npos;
        zip.AddFile(
            name, entry.path().string(),
            bundle ? pipeline::ZipWriter::Method::Store : pipeline::ZipWriter::Method::Deflate);
    }
    // The archive has to be finished before the device opens it on the next line.
    zip.Commit();
    engine::Device::Open(apkPath(), persistentDir());
}

Bytes TestDevice::ReadFile(std::string_view path) {
    return core::File::ReadAllBytes(path);
}

std::string TestDevice::Fixture(std::string_view relative) {
    const char* root = std::getenv("AOT_FIXTURES");
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    if (!root)
        throw std::runtime_error("AOT_FIXTURES is not set");
    return std::string(root) + "/" + std::string(relative);
}

void TestDevice::TrustTestModules() {
    const char* key = std::getenv("AOT_DEV_PUBLIC_KEY");
    if (!key)
        throw std::runtime_error(
            "AOT_DEV_PUBLIC_KEY is not set (it names the key the test modules are signed with)");
    runtime::Settings settings;
    settings.AddTrustedKeyFile(key);
    runtime::Runtime::Instance().Configure(settings);
}

}  // namespace testing_support
