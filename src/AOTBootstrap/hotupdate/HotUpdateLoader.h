// aot::HotUpdateLoader: brings the game's hot-update code modules into the process.
//
// The boot component adds it to the boot object; while it is being added (its Awake) it
// registers itself as Instance and keeps its object across scene changes, or, when another
// live loader is registered already, destroys its own object. LoadHotUpdateAssemblies then
// does the whole load synchronously: metadata images for the precompiled modules, the
// modules from the "hotupdate" bundle or from loose files, the check of their types, and on
// success IsLoaded and OnHotUpdateLoaded. Every failure becomes log lines; nothing reaches
// the caller. A failure that ends the boot is then reported to BootStop. Local web requests are
// waited for by polling, without yielding to the engine. Main thread only.
//
//   auto* loader = bootObject->AddComponent<aot::HotUpdateLoader>();
//   loader->OnHotUpdateLoaded += [this] { OnHotUpdateLoaded(); };
//   loader->LoadHotUpdateAssemblies();
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AOTBootstrap/MulticastAction.h"
#include "core/PersistentFolders.h"
#include "engine/Behaviour.h"
#include "engine/Object.h"
#include "engine/ResourceBundle.h"

namespace aot {

class HotUpdateLoader : public engine::Behaviour {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // The registered loader; null until the first loader was created (or once it died).
    static HotUpdateLoader* Instance() { return s_instance.get(); }
    bool IsLoaded() const { return isLoaded_; }
    // Raised once, inside LoadHotUpdateAssemblies, after IsLoaded became true.
    MulticastAction OnHotUpdateLoaded;

    void LoadHotUpdateAssemblies();

    // Work for a worker while LoadHotUpdateAssemblies supplies the metadata first: opens the
    // module bundle and reads its module images and symbols for the load to take, and readies
    // the process for their load (see Runtime::PrepareModule) on a second worker meanwhile.
    // Logs nothing; a fault is left to the load.
    // Main thread (it reads the application's folders); the work, any thread.
    static std::function<void()> ModulePreparation();

    // The metadata images tried when no file list can be read, in supply order.
    static const std::vector<std::string>& FallbackAOTFileList();

    // Implementation.
  protected:
    void Awake() override;

  private:
    static constexpr std::string_view HotUpdateABName = core::PersistentFolders::kModuleBundle;
    static constexpr std::string_view AOTMetadataABName = core::PersistentFolders::kMetadataBundle;
    static constexpr std::string_view HotUpdateDirName = core::PersistentFolders::kHotUpdateDlls;
    static constexpr std::string_view AOTMetadataDirName = core::PersistentFolders::kAOTMetadata;
    static const std::vector<std::string> HotUpdateAssemblyNames;

    bool TryLoadFromAssetBundle();
    void LoadFromDirectFiles();
    bool LoadAssemblyFromFile(std::string_view assemblyName);
    std::optional<Bytes> LoadFile(std::string_view fileName, const core::ReadLimit& limit);
    engine::Ref<engine::ResourceBundle> LoadAssetBundle(std::string_view abName);

    void LoadAOTMetadata();
    void LoadAOTMetadataFromFiles();
    std::vector<std::string> GetAOTFileList(std::string_view aotDir);
    std::optional<Bytes> LoadFileFromDir(std::string_view directory, std::string_view fileName);

    bool VerifyLoadedTypes();

    static engine::Ref<HotUpdateLoader> s_instance;
    bool isLoaded_ = false;
    bool assemblyLoadSucceeded = false;
};

}  // namespace aot
