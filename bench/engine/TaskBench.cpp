// The frame loop's cost: one task resume, and a Tick over many waiting tasks.
#include <benchmark/benchmark.h>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"

namespace {

struct Host : engine::Behaviour {};

engine::Task Forever(long long& steps) {
    for (;;) {
        co_await engine::NextFrame{};
        ++steps;
    }
}

engine::Task Nested(long long& steps) {
    co_await Forever(steps);
}

// One Tick with a single ready task: the cost of a resume plus the fixed cost of a frame.
void BM_ResumeOneTask(benchmark::State& state) {
    engine::Engine::ResetForTests();
    long long steps = 0;
    auto* host = engine::GameObject::Create("host")->AddComponent<Host>();
    host->StartCoroutine(state.range(0) ? Nested(steps) : Forever(steps));
    for (auto _ : state)
        engine::Engine::Tick();
    benchmark::DoNotOptimize(steps);
    state.SetItemsProcessed(state.iterations());
    engine::Engine::ResetForTests();
}
BENCHMARK(BM_ResumeOneTask)->Arg(0)->Arg(1)->ArgNames({"nested"});

// A frame with no tasks at all, to subtract from the above.
void BM_EmptyTick(benchmark::State& state) {
    engine::Engine::ResetForTests();
    for (auto _ : state)
        engine::Engine::Tick();
    engine::Engine::ResetForTests();
}
BENCHMARK(BM_EmptyTick);

// One Tick over N tasks that all resume this frame (N on 100 behaviours).
void BM_TickWaitingTasks(benchmark::State& state) {
    engine::Engine::ResetForTests();
    long long steps = 0;
    const auto tasks = state.range(0);
    std::vector<Host*> hosts;
    for (int i = 0; i < 100; ++i)
        hosts.push_back(engine::GameObject::Create("host")->AddComponent<Host>());
    for (long long i = 0; i < tasks; ++i)
        hosts[i % hosts.size()]->StartCoroutine(Forever(steps));
    for (auto _ : state)
        engine::Engine::Tick();
    benchmark::DoNotOptimize(steps);
    state.SetItemsProcessed(state.iterations() * tasks);
    engine::Engine::ResetForTests();
}
BENCHMARK(BM_TickWaitingTasks)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
