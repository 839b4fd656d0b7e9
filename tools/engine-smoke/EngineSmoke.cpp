// engine-smoke: a short real run of the engine: a behaviour, tasks over a few frames, a
// worker operation, a deferred destroy; every engine log line is printed.
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "engine/AsyncOperation.h"
#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/GameObject.h"
#include "engine/Workers.h"

namespace {

// Drives the whole run from one coroutine: Start begins Run, which counts frames, waits for a
// worker and at last asks the engine to quit, which main takes as success.
class Counter : public engine::Behaviour {
  protected:
    void Awake() override { engine::EngineLog::Info("[Counter] Awake on " + name()); }
    void Start() override {
        engine::EngineLog::Info("[Counter] Start in frame " +
                                std::to_string(engine::Engine::frameCount()));
        StartCoroutine(Run());
    }
    void OnDestroy() override { engine::EngineLog::Info("[Counter] destroyed"); }

  private:
    engine::Task CountFrames(int frames) {
        for (int i = 1; i <= frames; ++i) {
            // Suspends until the next frame, so the loop logs one line a frame; Run goes on only
            // when all the frames have passed.
            co_await engine::NextFrame{};
            engine::EngineLog::Info("[Counter] frame " +
                                    std::to_string(engine::Engine::frameCount()));
        }
    }

    engine::Task Run() {
        co_await CountFrames(3);
        // The lambda runs on a worker and captures nothing, so it shares no state with the main
        // thread. The sum of 1 to 1,000,000 is 500,000,500,000, too large for 32 bits; the 0LL
        // makes accumulate add in long long.
        auto sum = engine::AsyncOperationOf<long long>::Run([] {
            std::vector<long long> values(1'000'000);
            std::iota(values.begin(), values.end(), 1);
            return std::accumulate(values.begin(), values.end(), 0LL);
        });
        // The result is read only after this wait, when the operation has finished.
        co_await sum;
        engine::EngineLog::Info("[Counter] worker sum " + std::to_string(sum.result()) +
                                " seen in frame " + std::to_string(engine::Engine::frameCount()));
        // The destroy is deferred, so this coroutine still reaches Quit although it belongs to the
        // object being destroyed.
        engine::Object::Destroy(&gameObject());
        engine::Engine::Quit();
    }
};

}  // namespace

int main() {
    // Held to the end of main, so lines logged during the teardown are printed too.
    auto print = engine::EngineLog::AddListener([](const engine::LogEntry& entry) {
        std::printf("[%s] %s\n", std::string(engine::ToString(entry.channel)).c_str(),
                    entry.text.c_str());
    });
    engine::EngineLog::Info("engine-smoke: " + std::to_string(engine::Workers::threadCount()) +
                            " worker threads");
    const engine::Ref<engine::GameObject> boot = engine::GameObject::Create("Boot");
    engine::Object::DontDestroyOnLoad(boot->AddComponent<Counter>());
    // The time limit ends a run whose coroutine never reaches Quit; a result other than
    // QuitRequested gives exit status 1.
    auto result = engine::Engine::RunUntil(nullptr, {.maxSeconds = std::chrono::seconds(10),
                                                     .frameTime = std::chrono::milliseconds(5)});
    bool quit = result == engine::Engine::RunResult::QuitRequested;
    engine::EngineLog::Info(std::string("engine-smoke: ") + (quit ? "finished" : "did not finish") +
                            " after " + std::to_string(engine::Engine::frameCount()) + " frames");
    // A run that did not finish still takes its object down while the log is printed, and
    // leaves nothing running on the workers.
    engine::Object::DestroyImmediate(boot.get());
    engine::Workers::Drain();
    return quit ? 0 : 1;
}
