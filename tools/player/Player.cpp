#include "Player.h"

#include <jni.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AOTBootstrap/boot/BootStop.h"
#include "AOTBootstrap/boot/GameStartup.h"
#include "LogPrinter.h"
#include "LogTracer.h"
#include "TraceMerge.h"
#include "core/CrashSignals.h"
#include "core/File.h"
#include "core/Trace.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/EngineLog.h"
#include "engine/SceneManager.h"
#include "engine/Workers.h"
#include "java/Class.h"
#include "java/Object.h"
#include "java/PlayerClass.h"
#include "java/Vm.h"
#include "net/UpdateService.h"
#include "runtime/Runtime.h"
#include "runtime/Settings.h"
#include "storage/Package.h"
#include "update/BootFolders.h"

namespace player {

namespace {

// A phone's display rate.
constexpr std::chrono::duration<double> kFrameTime{1.0 / 60.0};
// How long after its main scene a game's update check may take to begin.
constexpr std::int64_t kCheckGraceFrames = 60;

bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (noColour == nullptr || *noColour == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb");
}

// The first error line logged, for the verdict.
class FirstError {
  public:
    FirstError()
        : subscription_(engine::EngineLog::AddListener([this](const engine::LogEntry& entry) {
              if (entry.channel == engine::LogChannel::Error && line_.empty())
                  line_ = entry.text.substr(0, entry.text.find('\n'));
          })) {}
    // Main thread, once no other thread logs.
    const std::string& line() const { return line_; }

  private:
    std::string line_;  // guarded by the log's lock while the subscription lives
    engine::EngineLog::Subscription subscription_;
};

// The JVM ends in order: its shutdown hooks run and it removes what it keeps on disk.
void ShutDownJvm() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (!java::Vm::Exists() || JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count == 0)
        return;
    core::TraceSpan span("JVM shutdown");
    vm->DestroyJavaVM();
}

// When the boot stopped and the runtime refused a module (and none loaded), that refusal is
// the cause, whatever error the fallbacks logged after it.
std::optional<std::string> RefusalReason() {
    auto& runtime = runtime::Runtime::Instance();
    const auto refusal = runtime.LastRefusal();
    if (!refusal)
        return std::nullopt;
    for (const runtime::Module* module : runtime.GetModules())
        if (!module->IsPrecompiled())
            return std::nullopt;
    using Kind = runtime::ModuleRefusal::Kind;
    std::string why;
    switch (refusal->kind) {
        case Kind::NotSigned:
            why = "it is not signed";
            break;
        case Kind::NoTrustedKeys:
            why = "no --trusted-key was given, so no signed module is accepted";
            break;
        case Kind::UntrustedKey:
            why = "it is signed by key " + refusal->keyId + ", which no --trusted-key names";
            break;
        case Kind::BadSignature:
            why = "its signature (key " + refusal->keyId +
                  ") does not verify: the image was altered after signing";
            break;
        case Kind::CorruptImage:
            why = "the image is corrupt (" + refusal->message + ")";
            break;
    }
    return "a hot-update module was refused: " + why +
           "; 'aot-pack verify --trusted-key KEY MODULE' shows why a module is refused";
}

}  // namespace

Player::Player(PlayerOptions options)
    : options_(std::move(options)),
      updates_(options_.persistent,
               options_.updateUrl.empty() ? std::nullopt
                                          : std::optional<std::string>(options_.updateUrl),
               options_.trustedKeys),
      starts_(options_.persistent, update::BootFolders()) {}

std::string Player::ShippedJar(std::string_view name) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    auto jar = self.parent_path().parent_path() / "lib" / name;
    return std::filesystem::exists(jar, error) ? jar.string() : std::string();
}

void Player::ConfigureRuntime() const {
    runtime::Settings settings;
    settings.trustedKeys = updates_.ModuleKeys();
    settings.allowUnsigned = options_.allowUnsignedModules;
    if (settings.allowUnsigned)
        engine::EngineLog::Warning(
            "[aot-player] module signatures are not checked (--allow-unsigned-modules)");
    runtime::Runtime::Instance().Configure(std::move(settings));
}

void Player::RecordFailedStarts() {
    // Before the JVM, which then chains to it for the signals it does not take itself.
    try {
        core::CrashSignals::Install(starts_.CrashRecordPath());
    } catch (const std::exception& e) {
        engine::EngineLog::Warning(std::string("[aot-player] crashes are not recorded: ") +
                                   e.what());
    }
    aot::BootStop::SetListener([this] {
        try {
            starts_.Stopped();
        } catch (const std::exception& e) {
            engine::EngineLog::Error(std::string("[aot-player] cannot record the boot's stop: ") +
                                     e.what());
        }
    });
}

void Player::StartJvm() const {
    core::TraceSpan span("JVM start");
    java::VmOptions vm;
    for (const char* jar : {"aot-engine.jar", "aot-standins.jar"})
        if (std::string path = ShippedJar(jar); !path.empty())
            vm.classPath.push_back(path);
    for (const std::string& jar : options_.classpath)
        vm.classPath.push_back(jar);
    try {
        java::Vm::Create(vm);
    } catch (const std::exception& e) {
        // The game can boot without Java; its SDK calls then fail with the bridge's error.
        engine::EngineLog::Warning(std::string("[aot-player] no JVM: ") + e.what());
        return;
    }
    try {
        // On a phone the platform starts the game's activity before the engine; here the
        // player does, so the player class knows a current activity as the SDK bridges expect.
        java::Class(java::kPlayerClass)
            .CallStatic<java::Object>("launch", options_.activity, options_.packageName);
    } catch (const std::exception& e) {
        engine::EngineLog::Warning("[aot-player] no activity: " + options_.activity +
                                   " did not start: " + e.what());
    }
}

void Player::RunFrames(Verdict& verdict, std::chrono::steady_clock::time_point started) {
    std::optional<std::int64_t> reachedAt;
    bool nothingLeft = false;
    int bootNumber = updates_.boot();
    auto result = engine::Engine::RunUntil(
        [&] {
            auto* boot = engine::Object::FindObjectOfType<aot::GameStartup>();
            if (boot)
                verdict.mainScene = boot->mainSceneName;
            auto scene = engine::SceneManager::GetActiveScene();
            bool mainActive = boot && scene.IsValid() && scene.name() == boot->mainSceneName;
            updates_.OnFrame(mainActive);
            if (updates_.boot() != bootNumber) {
                bootNumber = updates_.boot();
                reachedAt.reset();  // the verdict judges the last boot
            }
            if (!reachedAt && boot) {
                if (mainActive) {
                    reachedAt = engine::Engine::frameCount();
                    verdict.seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count();
                }
            }
            // Given an update URL, the main scene counts once the game's update check settled:
            // a release may still restart the boot.
            // A game that has not begun a check a second past its main scene has no update
            // component: the run does not wait for it (the warning below says so).
            if (reachedAt)
                return options_.untilMainScene &&
                       engine::Engine::frameCount() >= *reachedAt + options_.settleFrames &&
                       (options_.updateUrl.empty() || net::UpdateService::Settled() ||
                        (!net::UpdateService::CheckBegun() &&
                         engine::Engine::frameCount() >= *reachedAt + kCheckGraceFrames));
            // Nothing can move the boot on any more: no task, operation or Start is left.
            nothingLeft = !engine::Engine::HasPendingWork();
            return nothingLeft;
        },
        {.maxSeconds = std::chrono::duration<double>(options_.maxSeconds),
         .frameTime = kFrameTime});
    verdict.reached = reachedAt.has_value();
    verdict.frame = reachedAt.value_or(engine::Engine::frameCount());
    if (verdict.reached)
        return;
    if (nothingLeft) {
        verdict.reason = "nothing is left to run";
        bootStopped_ = true;
    } else if (result == engine::Engine::RunResult::QuitRequested)
        verdict.reason = "the game quit";
    else
        verdict.reason = "the time limit (--max-seconds) ran out";
}

int Player::Run() {
    const auto started = std::chrono::steady_clock::now();
    core::Trace::NameThread("main");
    const int process = PlayerUpdates::Process();
    if (!options_.trace.empty()) {
        core::Trace::Start();
        core::Trace::NameProcess("aot-player, process " + std::to_string(process), process);
    }
    auto printer = std::make_unique<LogPrinter>(
        options_.log.value_or(isatty(STDOUT_FILENO) ? LogStyle::Pretty : LogStyle::Plain),
        options_.minLevel, ColourWanted());
    auto tracer = std::make_unique<LogTracer>();
    auto firstError = std::make_unique<FirstError>();
    Verdict verdict;
    try {
        engine::Device::Open(options_.app, options_.persistent);
        if (const storage::Package* package = engine::Device::package())
            updates_.PinRoot(*package);
        ConfigureRuntime();
        RecordFailedStarts();
        StartJvm();
        const storage::Package* package = engine::Device::package();
        if (!package || package->scenes().empty())
            throw core::Error(options_.app + " has no built-in scene to boot from");
        const std::string bootScene = core::Path::GetFileNameWithoutExtension(package->scenes()[0]);
        updates_.BeforeBoot();
        bool loaded = false;
        {
            core::TraceSpan span("boot scene load", bootScene);
            loaded = engine::SceneManager::LoadScene(bootScene);
        }
        if (!loaded)
            throw core::Error("the boot scene '" + bootScene + "' did not load");
        if (!engine::Object::FindObjectOfType<aot::GameStartup>())
            engine::EngineLog::Error("[aot-player] the boot scene '" + bootScene +
                                     "' has no GameStartup component");
        RunFrames(verdict, started);
        if (bootStopped_)
            aot::BootStop::Report();
        relaunch_ = updates_.RelaunchAllowed();
        if (!options_.updateUrl.empty() && verdict.reached && !net::UpdateService::CheckBegun())
            engine::EngineLog::Warning(
                "[aot-player] --update-url was given but the game never checked for an update "
                "(add the update component to its main scene)");
    } catch (const std::exception& e) {
        verdict.reason = e.what();
    }
    // Work still running on the workers finishes before the JVM it may call goes away.
    engine::Workers::Drain();
    ShutDownJvm();
    if (!verdict.reached) {
        if (auto refusal = RefusalReason())
            verdict.reason = *refusal;
        else if (!firstError->line().empty())
            verdict.reason = firstError->line();
    }
    firstError.reset();
    tracer.reset();
    printer.reset();
    int status = verdict.reached ? 0 : 1;
    if (!options_.trace.empty()) {
        core::Trace::Stop();
        try {
            // A relaunched process adds its events to those of the processes before it.
            if (process > 1 && core::File::Exists(options_.trace))
                core::File::WriteAllBytes(
                    options_.trace,
                    MergeTraces(core::File::ReadAllText(options_.trace), core::Trace::ToJson()));
            else
                core::Trace::WriteJson(options_.trace);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "aot-player: the trace was not written: %s\n", e.what());
            status = 1;
        }
    }
    // The relaunched process boots again and gives the verdict.
    if (!relaunch_) {
        if (options_.log == LogStyle::Json)
            std::fputs(verdict.Json().c_str(), stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", verdict.Text().c_str());
    }
    return status;
}

}  // namespace player
