// The frame loop's cost: one task resume, and a Tick over many tasks, ready or parked.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/Behaviour.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "testing/EngineTestPeer.h"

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
    engine::EngineTestPeer::Reset();
    long long steps = 0;
    auto* host = engine::GameObject::Create("host")->AddComponent<Host>();
    host->StartCoroutine(state.range(0) ? Nested(steps) : Forever(steps));
    for (auto _ : state)
        engine::Engine::Tick();
    benchmark::DoNotOptimize(steps);
    state.SetItemsProcessed(state.iterations());
    engine::EngineTestPeer::Reset();
}
BENCHMARK(BM_ResumeOneTask)->Arg(0)->Arg(1)->ArgNames({"nested"});

// A frame with no tasks at all, to subtract from the above.
void BM_EmptyTick(benchmark::State& state) {
    engine::EngineTestPeer::Reset();
    for (auto _ : state)
        engine::Engine::Tick();
    engine::EngineTestPeer::Reset();
}
BENCHMARK(BM_EmptyTick);

// One Tick over N tasks that all resume this frame (N on 100 behaviours).
void BM_TickWaitingTasks(benchmark::State& state) {
    engine::EngineTestPeer::Reset();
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
    engine::EngineTestPeer::Reset();
}
BENCHMARK(BM_TickWaitingTasks)->Arg(10'000)->Unit(benchmark::kMicrosecond);

engine::Task Gate(const bool& open) {
    while (!open)
        co_await engine::NextFrame{};
}

engine::Task WaitFor(engine::TaskHandle gate, long long& steps) {
    co_await gate;
    ++steps;
}

// One Tick over N tasks whose wait is not over: all wait for the end of one gate task, which
// itself resumes every frame. What an idle frame costs with many tasks parked.
void BM_TickParkedTasks(benchmark::State& state) {
    engine::EngineTestPeer::Reset();
    long long steps = 0;
    bool open = false;
    auto* host = engine::GameObject::Create("host")->AddComponent<Host>();
    engine::TaskHandle gate = host->StartCoroutine(Gate(open));
    for (long long i = 0; i < state.range(0); ++i)
        host->StartCoroutine(WaitFor(gate, steps));
    for (auto _ : state)
        engine::Engine::Tick();
    open = true;
    engine::Engine::Tick();
    engine::Engine::Tick();
    if (steps != state.range(0))
        state.SkipWithError("the parked tasks did not resume once the gate ended");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine::EngineTestPeer::Reset();
}
BENCHMARK(BM_TickParkedTasks)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
