// Local web requests: text, bytes and bundles from plain paths, file:// and jar:file://
// locations; error texts; no other scheme; release by RAII, also from an abandoned task.
#include "engine/WebRequest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "StorageTestSupport.h"
#include "engine/GameObject.h"
#include "engine/Task.h"
#include "testing/HeldWorkers.h"

namespace {

using namespace storage_test;
using engine::WebRequest;

// Normalising removes "." and ".." parts from the text of the path, since it is pasted into a URL.
std::string AbsoluteFolder() {
    return std::filesystem::absolute(DeviceFolder()).lexically_normal().string();
}
std::string JarAssets() {
    return "jar:file://" + std::filesystem::absolute(DeviceApk()).lexically_normal().string() +
           "!/assets";
}

// Runs no frame while it polls, so isDone() itself has to bring the request to its end. A tick
// here would also break the tests that expect the frame count to stay 0.
void Wait(const WebRequest& request) {
    while (!request.isDone()) {
    }
}

// Opens no device, as these requests are given full locations of their own.
class WebRequestTest : public StorageTest {};

TEST_F(WebRequestTest, TextAndBytesArriveFromEveryLocalSpellingWithoutAFrame) {
    const std::string expected = "ui_root_login/panel|resprefab_ui_login|Prefabs/Panel.prefab\n";
    for (std::string location :
         {DeviceFolder() + "/assets/HybridCLRPrefabMapping.txt",
          "file://" + AbsoluteFolder() + "/assets/HybridCLRPrefabMapping.txt",
          JarAssets() + "/HybridCLRPrefabMapping.txt"}) {
        auto request = WebRequest::Get(location);
        EXPECT_FALSE(request.isDone()) << "done before it was sent";
        request.SendWebRequest();
        Wait(request);
        EXPECT_EQ(request.error(), "") << location;
        EXPECT_EQ(request.text(), expected) << location;
        EXPECT_EQ(request.data().size(), expected.size());
    }
    EXPECT_EQ(engine::Engine::frameCount(), 0);
}

TEST_F(WebRequestTest, ABlockingPollRunsTheReadItselfWhenNoWorkerHasBegunIt) {
    // Every worker busy: a poll that had to wait for one would never end.
    testing_support::HeldWorkers held;
    auto request = WebRequest::Get(JarAssets() + "/HybridCLRPrefabMapping.txt");
    request.SendWebRequest();
    Wait(request);
    EXPECT_EQ(request.error(), "");
    EXPECT_EQ(request.text(), "ui_root_login/panel|resprefab_ui_login|Prefabs/Panel.prefab\n");
    // A read that fails must end in the same way when the polling thread runs it.
    auto missing = WebRequest::Get(JarAssets() + "/nothing.txt");
    missing.SendWebRequest();
    Wait(missing);
    EXPECT_NE(missing.error().find("nothing.txt"), std::string::npos) << missing.error();
    // Lets the workers go before the drain, which would otherwise wait for queue entries that no
    // worker can take.
    held.Release();
    engine::Workers::Drain();  // the queued copies of both find their work done
}

TEST_F(WebRequestTest, AMissingFileGivesAnErrorNamingItAndNoContent) {
    // `named` is the text the error must contain. With a missing archive that is the archive's
    // path, because no entry could be looked up in it.
    struct Case {
        std::string location;
        std::string named;
    };
    const Case cases[] = {
        {DeviceFolder() + "/assets/HotUpdateDlls/Absent.dll", "Absent.dll"},
        {JarAssets() + "/HotUpdateDlls/Absent.dll", "assets/HotUpdateDlls/Absent.dll"},
        {"jar:file:///no/such/app.apk!/assets/x", "/no/such/app.apk"},
    };
    // Plain and bundle requests must report a missing file alike.
    for (const auto& c : cases)
        for (bool bundle : {false, true}) {
            auto request =
                bundle ? WebRequest::GetAssetBundle(c.location) : WebRequest::Get(c.location);
            request.SendWebRequest();
            Wait(request);
            EXPECT_NE(request.error().find(c.named), std::string::npos)
                << c.location << " -> " << request.error();
            EXPECT_TRUE(request.text().empty());
            EXPECT_FALSE(request.bundle());
        }
}

TEST_F(WebRequestTest, OtherSchemesAreRefusedWithoutTouchingTheNetwork) {
    for (const char* location :
         {"http://127.0.0.1:9/x", "https://example.invalid/x", "ftp://h/x"}) {
        // A foreign scheme is not refused by an exception here; the refusal arrives as the error
        // of a request that was sent and has ended.
        auto request = WebRequest::Get(location);
        request.SendWebRequest();
        Wait(request);
        EXPECT_NE(request.error().find("not local storage"), std::string::npos) << request.error();
    }
}

TEST_F(WebRequestTest, ABundleRequestDeliversALoadedBundleThatOutlivesTheRequest) {
    // Declared outside the block, so it can be tested after the request that delivered the bundle
    // has been destroyed.
    engine::Ref<engine::ResourceBundle> bundle;
    {
        auto request = WebRequest::GetAssetBundle(JarAssets() + "/AssetbundlesCache/scenes_core");
        auto op = request.SendWebRequest();
        Wait(request);
        EXPECT_EQ(request.error(), "");
        bundle = request.bundle();
        ASSERT_TRUE(bundle);
        EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"scenes_core"}));
        // A second bundle of the same name: success, no bundle, a warning.
        engine::LogCapture log;
        // Reaches the bundle through the folder this time and not the apk: the clash is one of
        // names, not of paths.
        auto again = WebRequest::GetAssetBundle(FolderBundle("scenes_core"));
        again.SendWebRequest();
        Wait(again);
        EXPECT_EQ(again.error(), "");
        EXPECT_FALSE(again.bundle());
        EXPECT_TRUE(AnyContains(log.texts(engine::LogChannel::Warning), {"'scenes_core'"}));
    }
    EXPECT_TRUE(bundle);

    // The file exists but is plain text, so the read succeeds and opening it as a bundle fails,
    // with an error that names it.
    auto notBundle =
        WebRequest::GetAssetBundle(DeviceFolder() + "/assets/HybridCLRPrefabMapping.txt");
    notBundle.SendWebRequest();
    Wait(notBundle);
    EXPECT_NE(notBundle.error().find("HybridCLRPrefabMapping.txt"), std::string::npos);
}

TEST_F(WebRequestTest, SendAndWaitDeliversWhatAWorkersReadWouldWithoutAWorker) {
    struct Case {
        std::string location;
        bool bundle;
    };
    const Case cases[] = {
        {JarAssets() + "/HybridCLRPrefabMapping.txt", false},
        {JarAssets() + "/HotUpdateDlls/Absent.dll", false},
        {"http://127.0.0.1:9/x", false},
        {JarAssets() + "/AssetbundlesCache/scenes_core", true},
        {DeviceFolder() + "/assets/HybridCLRPrefabMapping.txt", true},  // no bundle
    };
    // Each location is read twice: first the usual way, to learn the expected outcome, then by
    // SendAndWait with all workers held. Error, text and bundle must agree, for failures as well
    // as for successes.
    for (const auto& c : cases) {
        auto make = [&] {
            return c.bundle ? WebRequest::GetAssetBundle(c.location) : WebRequest::Get(c.location);
        };
        auto sent = make();
        sent.SendWebRequest();
        Wait(sent);
        const std::string error = sent.error();
        const std::string text(sent.text());
        const bool delivered = static_cast<bool>(sent.bundle());
        // Without this the second request would meet a loaded bundle of the same name and deliver
        // none, so the two outcomes would differ.
        if (auto bundle = sent.bundle())
            bundle->Unload(true);
        // Every worker busy: a read that needed one would never end.
        testing_support::HeldWorkers held;
        auto here = make();
        here.SendAndWait();
        EXPECT_TRUE(here.isDone());
        EXPECT_EQ(here.error(), error) << c.location;
        EXPECT_EQ(here.text(), text) << c.location;
        EXPECT_EQ(static_cast<bool>(here.bundle()), delivered) << c.location;
        if (delivered) {
            EXPECT_EQ(LoadedBundleNames(), (std::vector<std::string>{"scenes_core"}));
        }
        // Leaves no bundle behind for the next case.
        if (auto bundle = here.bundle())
            bundle->Unload(true);
        held.Release();
        engine::Workers::Drain();
    }
    // Neither way of reading needed a frame.
    EXPECT_EQ(engine::Engine::frameCount(), 0);
}

class Waiter : public engine::Behaviour {
  public:
    // The request is a local of the coroutine, so tearing down the frame destroys it. That is how
    // an abandoned task lets go of its request without any code after the wait.
    engine::Task Fetch(std::string location, bool* reached) {
        auto request = WebRequest::GetAssetBundle(location);
        co_await request.SendWebRequest();
        *reached = true;
    }
};

TEST_F(WebRequestTest, ATaskAbandonedWhileWaitingReleasesItsRequestAndItsBundle) {
    auto* object = engine::GameObject::Create("Waiter");
    auto* waiter = object->AddComponent<Waiter>();
    bool reached = false;
    testing_support::HeldWorkers hold;  // the read must still be running when the task is abandoned
    waiter->StartCoroutine(waiter->Fetch(FolderBundle("resprefab_ui"), &reached));
    // Abandons the task while its read is still held back, so the bundle can arrive only after its
    // request is gone.
    engine::Object::DestroyImmediate(object);
    hold.Release();
    // The read has to be over before the ticks, so that they meet its result and the check for
    // leftover bundles means something.
    engine::Workers::Drain();
    for (int i = 0; i < 3; ++i)
        engine::Engine::Tick();
    EXPECT_FALSE(reached);
    EXPECT_TRUE(LoadedBundleNames().empty()) << "an abandoned request's bundle was kept";
    // The same file opens normally afterwards.
    EXPECT_TRUE(engine::ResourceBundle::LoadFromFile(FolderBundle("resprefab_ui")));
}

}  // namespace
