// Bundles read ahead of their open: the open takes what was read, yet nothing is loaded before
// it, and a file that changed or failed meanwhile is opened as if nothing had been read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "StorageTestSupport.h"
#include "engine/TextAsset.h"
#include "pipeline/BundleWriter.h"
#include "storage/BundleArchive.h"
#include "storage/PrefetchedBundles.h"

namespace {

using namespace storage_test;
using engine::ResourceBundle;
using storage::PrefetchedBundles;

class PrefetchTest : public StorageTest {
  protected:
    void TearDown() override {
        PrefetchedBundles::Instance().Clear();
        StorageTest::TearDown();
    }
    static void Write(const std::string& path, const std::string& name, const std::string& text) {
        pipeline::BundleWriter bundle(path, name, false);
        bundle.AddBytes("Data/Text.txt", text);
        bundle.Commit();
    }
    // Until the worker has read every location (or given up on it).
    static void WaitForPrefetch(std::size_t kept) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (PrefetchedBundles::Instance().size() < kept &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        engine::Workers::Drain();
    }
    TempDir dir_;
};

TEST_F(PrefetchTest, APrefetchedBundleIsNotLoadedUntilItsOpenWhichTakesWhatWasRead) {
    Write(dir_ / "a", "alpha", "one");
    Write(dir_ / "b", "beta", "two");
    ResourceBundle::Prefetch({dir_ / "a", dir_ / "b", ApkBundle("resprefab_ui")});
    WaitForPrefetch(3);
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 3u);
    EXPECT_TRUE(LoadedBundleNames().empty()) << "a prefetch loaded a bundle";

    auto a = ResourceBundle::LoadFromFile(dir_ / "a");
    auto open = ResourceBundle::LoadFromFileAsync(ApkBundle("resprefab_ui"));
    ASSERT_TRUE(TickUntil([&] { return open.isDone(); }));
    ASSERT_TRUE(a);
    ASSERT_TRUE(open.assetBundle());
    EXPECT_EQ(a->LoadAsset<engine::TextAsset>("Text")->text(), "one");
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 1u) << "each open takes its own";
    EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"alpha", "resprefab_ui"}));

    // A second open of a taken location reads the file again, and still meets the name rule.
    engine::LogCapture log;
    EXPECT_FALSE(ResourceBundle::LoadFromFile(dir_ / "a"));
    EXPECT_TRUE(AnyContains(log.texts(), {"a bundle named 'alpha' is already loaded"}));
    ResourceBundle::DropPrefetched();
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 0u);
}

TEST_F(PrefetchTest, AFileChangedOrGoneSinceIsOpenedAsItIsNow) {
    Write(dir_ / "changed", "before", "old");
    Write(dir_ / "replaced", "first", "old");
    Write(dir_ / "gone", "gone", "old");
    ResourceBundle::Prefetch({dir_ / "changed", dir_ / "replaced", dir_ / "gone"});
    WaitForPrefetch(3);
    ASSERT_EQ(PrefetchedBundles::Instance().size(), 3u);

    // Rewritten in place with another size; written aside and renamed over (another inode).
    Write(dir_ / "changed", "after", "new and longer");
    Write(dir_ / "replacement", "second", "new");
    std::filesystem::rename(dir_ / "replacement", dir_ / "replaced");
    std::filesystem::remove(dir_ / "gone");

    auto changed = ResourceBundle::LoadFromFile(dir_ / "changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->name(), "after");
    EXPECT_EQ(changed->LoadAsset<engine::TextAsset>("Text")->text(), "new and longer");
    auto replaced = ResourceBundle::LoadFromFile(dir_ / "replaced");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->name(), "second");

    engine::LogCapture log;
    EXPECT_FALSE(ResourceBundle::LoadFromFile(dir_ / "gone"));
    EXPECT_TRUE(AnyContains(log.texts(), {"Cannot open bundle '", "gone"}));
}

TEST_F(PrefetchTest, AFailedPrefetchLeavesTheOpenToFailAsItWouldHave) {
    std::filesystem::create_directories(dir_.str());
    {
        std::ofstream out(dir_ / "broken", std::ios::binary);
        out << "not a zip archive";
    }
    const std::vector<std::string> locations = {dir_ / "broken", dir_ / "missing", "ftp://x/y"};
    std::vector<std::string> expected;
    for (const std::string& location : locations) {
        engine::LogCapture log;
        EXPECT_FALSE(ResourceBundle::LoadFromFile(location));
        expected.push_back(log.texts().at(0));
    }
    ResourceBundle::DropPrefetched();
    ResourceBundle::Prefetch(locations);
    engine::Workers::Drain();
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 0u);
    for (std::size_t i = 0; i < locations.size(); ++i) {
        engine::LogCapture log;
        EXPECT_FALSE(ResourceBundle::LoadFromFile(locations[i]));
        EXPECT_EQ(log.texts(), std::vector<std::string>{expected[i]});
    }
}

TEST_F(PrefetchTest, AnOpenBeforeThePrefetchRanMakesThePrefetchANoOp) {
    Write(dir_ / "a", "alpha", "one");
    auto a = ResourceBundle::LoadFromFile(dir_ / "a");
    ASSERT_TRUE(a);
    PrefetchedBundles::Instance().Open(dir_ / "a");
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 0u) << "kept what no open will take";
    // Until the prefetch is dropped; then it reads ahead again.
    ResourceBundle::DropPrefetched();
    PrefetchedBundles::Instance().Open(dir_ / "a");
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 1u);
}

// A look at bytes read ahead (the boot's preparation of its module) costs no copy: the reader
// that takes them waits for the look to end and gets the very buffer it saw.
TEST_F(PrefetchTest, ALookAtAnAssetReadAheadIsOverBeforeItsReaderTakesTheSameBytes) {
    pipeline::BundleWriter writer(dir_ / "look", "look", true);
    writer.AddBytes("Data/Image.txt", std::string(1u << 20, 'i'));
    writer.Commit();
    auto archive = storage::BundleArchive::Open(dir_ / "look");
    std::atomic<bool> looking = false, looked = false;
    std::atomic<const std::uint8_t*> seen = nullptr;
    std::thread preparation([&] {
        archive->Preread(0, [&](std::span<const std::uint8_t> bytes) {
            looking = true;
            seen = bytes.data();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            looked = true;
        });
    });
    while (!looking)
        std::this_thread::yield();
    const auto bytes = archive->ReadAsset(0);
    EXPECT_TRUE(looked) << "the reader took the bytes while they were being looked at";
    EXPECT_EQ(bytes.data(), seen.load());
    EXPECT_EQ(bytes.size(), 1u << 20);
    preparation.join();

    // Behind a read ahead of its own, a look gets bytes read anew.
    int looks = 0;
    archive->Preread(0);
    archive->Preread(0, [&](std::span<const std::uint8_t> again) {
        ++looks;
        EXPECT_EQ(again.size(), 1u << 20);
    });
    EXPECT_EQ(looks, 1);
}

TEST_F(PrefetchTest, AKeptBundleIsReadAheadWholeAndStaysKeptForItsOpen) {
    Write(dir_ / "a", "alpha", "one");
    EXPECT_FALSE(ResourceBundle::PrereadPrefetched(dir_ / "a")) << "nothing kept yet";
    PrefetchedBundles::Instance().Open(dir_ / "a");
    ASSERT_TRUE(ResourceBundle::PrereadPrefetched(dir_ / "a"));
    EXPECT_EQ(PrefetchedBundles::Instance().size(), 1u) << "the read ahead took the bundle";
    EXPECT_TRUE(LoadedBundleNames().empty());
    // The file changes after the read: the open reads it as it is now, not what was read.
    Write(dir_ / "a", "alpha", "two, longer");
    auto a = ResourceBundle::LoadFromFile(dir_ / "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->LoadAsset<engine::TextAsset>("Text")->text(), "two, longer");
    EXPECT_FALSE(ResourceBundle::PrereadPrefetched(dir_ / "a")) << "an opened bundle is not kept";
}

TEST_F(PrefetchTest, AnAssetAlreadyReadIsNotReadAheadAgain) {
    pipeline::BundleWriter writer(dir_ / "two", "two", false);
    writer.AddBytes("Data/First.txt", "first");
    writer.Commit();
    auto archive = storage::BundleArchive::Open(dir_ / "two");
    EXPECT_EQ(archive->ReadAsset(0).size(), 5u);
    archive->Preread(0);
    // Damaged in place after that: a copy read ahead would hide it, the read meets it.
    std::fstream file(dir_ / "two", std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const auto at = bytes.find("first");
    ASSERT_NE(at, std::string::npos);
    file.seekp(std::streamoff(at));
    file.write("FIRST", 5);
    file.close();
    EXPECT_THROW(archive->ReadAsset(0), storage::BundleError);
}

TEST_F(PrefetchTest, AnAssetReadAheadIsTakenOnceAndStillMeetsTheReadersLimit) {
    pipeline::BundleWriter writer(dir_ / "big", "big", true);
    writer.AddBytes("Data/Big.txt", std::string(4096, 'b'));
    writer.AddBytes("Data/Small.txt", "small");
    writer.Commit();
    auto archive = storage::BundleArchive::Open(dir_ / "big");
    archive->Preread(0);
    archive->Preread(1);
    EXPECT_EQ(archive->PrereadCopy(1), std::vector<std::uint8_t>({'s', 'm', 'a', 'l', 'l'}));
    EXPECT_EQ(archive->ReadAsset(1).size(), 5u);
    EXPECT_EQ(archive->ReadAsset(1).size(), 5u) << "a second read reads the file";

    const core::ReadLimit limit{"test limit", 1000};
    engine::LogCapture log;
    EXPECT_THROW(archive->ReadAsset(0, &limit), core::ReadLimitError);
    EXPECT_TRUE(AnyContains(log.texts(), {"test limit"}));
    EXPECT_EQ(archive->ReadAsset(0).size(), 4096u);
}

}  // namespace
