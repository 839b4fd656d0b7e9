// A bridge call with one String argument against the same call written by hand in raw JNI with
// cached IDs, and a first call (the method found through reflection) against a cached one.
//
// Ratios to read: the counter "ratio" of BridgeOverRawJni (the bridge's time over raw JNI's,
// measured in alternating batches inside one benchmark, so both see the same machine load);
// BridgeStringToInt / RawJniStringToInt and the Text pair show the same alone;
// FirstCall* / BridgeStringToInt is what the method cache saves. The first-call rounds run a fixed
// number of iterations, one fresh class each, so run them once (no repetitions).
#include <benchmark/benchmark.h>
#include <jni.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "java/Bridge.h"

namespace {

constexpr const char* kTarget = "org.aotengine.bench.Target";
constexpr int kFreshClasses = BENCH_FRESH_CLASSES;

void StartVm() {
    static const bool started = [] {
        java::VmOptions options;
        options.classPath = {BENCH_JAVA_JAR};
        java::Vm::Create(options);
        return true;
    }();
    benchmark::DoNotOptimize(started);
}

// Fresh classes are numbered 1..2*kFreshClasses; each is handed out once.
int TakeFreshClasses(int count) {
    static int next = 1;
    if (next + count - 1 > 2 * kFreshClasses)
        return 0;
    const int first = next;
    next += count;
    return first;
}

std::string FreshName(int index) {
    return "org.aotengine.bench.Fresh$C" + std::to_string(index);
}

struct RawTarget {
    jclass cls = nullptr;
    jmethodID length = nullptr;
    jmethodID echo = nullptr;

    explicit RawTarget(JNIEnv* env) {
        jclass local = env->FindClass("org/aotengine/bench/Target");
        if (local == nullptr)
            throw std::runtime_error("bench target class not found");
        cls = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        length = env->GetStaticMethodID(cls, "length", "(Ljava/lang/String;)I");
        echo = env->GetStaticMethodID(cls, "echo", "(Ljava/lang/String;)Ljava/lang/String;");
        if (length == nullptr || echo == nullptr)
            throw std::runtime_error("bench target methods not found");
    }
};

void BridgeStringToInt(benchmark::State& state) {
    StartVm();
    java::Class target(kTarget);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target.CallStatic<std::int32_t>("length", "text"));
    }
}
BENCHMARK(BridgeStringToInt);

void RawJniStringToInt(benchmark::State& state) {
    StartVm();
    JNIEnv* env = java::Vm::Env();
    static const RawTarget raw(env);
    for (auto _ : state) {
        jstring text = env->NewStringUTF("text");
        const jint n = env->CallStaticIntMethod(raw.cls, raw.length, text);
        env->DeleteLocalRef(text);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            state.SkipWithError("Java exception");
            break;
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(RawJniStringToInt);

void BridgeStringToText(benchmark::State& state) {
    StartVm();
    java::Class target(kTarget);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target.CallStatic<java::Text>("echo", "text"));
    }
}
BENCHMARK(BridgeStringToText);

void RawJniStringToText(benchmark::State& state) {
    StartVm();
    JNIEnv* env = java::Vm::Env();
    static const RawTarget raw(env);
    for (auto _ : state) {
        jstring text = env->NewStringUTF("text");
        auto result = static_cast<jstring>(env->CallStaticObjectMethod(raw.cls, raw.echo, text));
        env->DeleteLocalRef(text);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            state.SkipWithError("Java exception");
            break;
        }
        std::string out;
        if (result != nullptr) {
            out.resize(static_cast<std::size_t>(env->GetStringUTFLength(result)));
            env->GetStringUTFRegion(result, 0, env->GetStringLength(result), out.data());
            env->DeleteLocalRef(result);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(RawJniStringToText);

// One raw call of each shape, as a hand-written caller with cached IDs would make it.
std::int32_t RawLength(JNIEnv* env, const RawTarget& raw) {
    jstring text = env->NewStringUTF("text");
    const jint n = env->CallStaticIntMethod(raw.cls, raw.length, text);
    env->DeleteLocalRef(text);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        throw std::runtime_error("Java exception");
    }
    return n;
}

std::string RawEcho(JNIEnv* env, const RawTarget& raw) {
    jstring text = env->NewStringUTF("text");
    auto result = static_cast<jstring>(env->CallStaticObjectMethod(raw.cls, raw.echo, text));
    env->DeleteLocalRef(text);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        throw std::runtime_error("Java exception");
    }
    std::string out;
    if (result != nullptr) {
        out.resize(static_cast<std::size_t>(env->GetStringUTFLength(result)));
        env->GetStringUTFRegion(result, 0, env->GetStringLength(result), out.data());
        env->DeleteLocalRef(result);
    }
    return out;
}

// The bridge and raw JNI side by side: batches of each in turn (the order swapped every
// round), so a change of machine load hits both alike. Arg 0: String to int; 1: to text.
void BridgeOverRawJni(benchmark::State& state) {
    StartVm();
    JNIEnv* env = java::Vm::Env();
    static const RawTarget raw(env);
    java::Class target(kTarget);
    const bool text = state.range(0) == 1;
    constexpr int kBatch = 2000;
    using Clock = std::chrono::steady_clock;
    Clock::duration bridgeTime{}, rawTime{};
    auto bridgeBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (text)
                benchmark::DoNotOptimize(target.CallStatic<java::Text>("echo", "text"));
            else
                benchmark::DoNotOptimize(target.CallStatic<std::int32_t>("length", "text"));
        }
        bridgeTime += Clock::now() - start;
    };
    auto rawBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (text)
                benchmark::DoNotOptimize(RawEcho(env, raw));
            else
                benchmark::DoNotOptimize(RawLength(env, raw));
        }
        rawTime += Clock::now() - start;
    };
    bool bridgeFirst = true;
    for (auto _ : state) {
        if (bridgeFirst) {
            bridgeBatch();
            rawBatch();
        } else {
            rawBatch();
            bridgeBatch();
        }
        bridgeFirst = !bridgeFirst;
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["bridge_ns"] =
        std::chrono::duration<double, std::nano>(bridgeTime).count() / calls;
    state.counters["raw_ns"] = std::chrono::duration<double, std::nano>(rawTime).count() / calls;
    state.counters["ratio"] = std::chrono::duration<double>(bridgeTime).count() /
                              std::chrono::duration<double>(rawTime).count();
}
BENCHMARK(BridgeOverRawJni)->Arg(0)->Arg(1)->ArgName("text");

// The class is open already; the call finds its method through reflection.
void FirstCallOnAnOpenClass(benchmark::State& state) {
    StartVm();
    const int first = TakeFreshClasses(kFreshClasses);
    if (first == 0) {
        state.SkipWithError("fresh classes used up (run once, without repetitions)");
        return;
    }
    std::vector<java::Class> classes;
    classes.reserve(kFreshClasses);
    for (int i = 0; i < kFreshClasses; ++i)
        classes.emplace_back(FreshName(first + i));
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(classes[next++].CallStatic<std::int32_t>("length", "text"));
    }
}
BENCHMARK(FirstCallOnAnOpenClass)->Iterations(kFreshClasses);

// The class's first open (the VM loads it from the jar) and its first call.
void FirstCallOpeningTheClass(benchmark::State& state) {
    StartVm();
    const int first = TakeFreshClasses(kFreshClasses);
    if (first == 0) {
        state.SkipWithError("fresh classes used up (run once, without repetitions)");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kFreshClasses; ++i)
        names.push_back(FreshName(first + i));
    std::size_t next = 0;
    for (auto _ : state) {
        java::Class cls(names[next++]);
        benchmark::DoNotOptimize(cls.CallStatic<std::int32_t>("length", "text"));
    }
}
BENCHMARK(FirstCallOpeningTheClass)->Iterations(kFreshClasses);

}  // namespace
