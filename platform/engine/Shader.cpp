/*
 * Checks the outer form of shader source and remembers the outcome for each shader. Prepare runs
 * Check once and keeps either the name or the failure. WarmupAllShaders loads the shaders of the
 * loaded bundles and then those of the package, and prepares each one not yet prepared.
 */
#include "engine/Shader.h"

#include <cctype>

#include "core/Trace.h"
#include "engine/Device.h"
#include "engine/EngineLog.h"
#include "engine/ResourceBundle.h"
#include "engine/Resources.h"
#include "storage/BundleArchive.h"
#include "storage/Package.h"

namespace engine {

using storage::AssetType;
using storage::Package;

Shader::Shader(std::string path, std::string source)
    : Asset(std::move(path), AssetType::Shader), source_(std::move(source)) {}

// Returns an empty string if the text is well formed, otherwise the fault. The index i moves
// through keyword, quoted name and body in turn. The name is written as soon as it is read, so the
// caller should use it only when the result is empty.
std::string Shader::Check(std::string_view source, std::string* name) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        // std::isspace is undefined for negative values, which a plain char above 127 can have,
        // hence the cast.
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i])))
            ++i;
    };
    skipBlanks();
    if (source.substr(i, 6) != "Shader")
        return "it does not begin with the keyword Shader";
    i += 6;
    skipBlanks();
    if (i >= source.size() || source[i] != '"')
        return "the shader has no quoted name";
    std::size_t close = source.find('"', i + 1);
    if (close == std::string_view::npos || close == i + 1)
        return "the shader's name is empty or unterminated";
    // In Shader "UI/Flat" {} the quotes are at 7 and 15, so 15 - 7 - 1 = 7 characters are taken
    // from index 8.
    if (name)
        *name = std::string(source.substr(i + 1, close - i - 1));
    i = close + 1;
    skipBlanks();
    if (i >= source.size() || source[i] != '{')
        return "the shader has no body";
    int depth = 0;
    for (; i < source.size(); ++i) {
        if (source[i] == '{')
            ++depth;
        // Stops on the brace that closes the body: "{ a { } }" counts 1, 2, 1, 0. If the text ends
        // first, depth stays above zero.
        if (source[i] == '}' && --depth == 0)
            break;
    }
    if (depth != 0)
        return "the shader's braces do not balance";
    ++i;
    skipBlanks();
    if (i != source.size())
        return "there is text after the shader's body";
    return {};
}

bool Shader::Prepare() {
    if (prepared_)
        return true;
    // A failed shader is not checked again, so its warning is logged once.
    if (failed_)
        return false;
    std::string name;
    if (std::string fault = Check(source_, &name); !fault.empty()) {
        failed_ = true;
        EngineLog::Warning("Shader '" + path() + "' cannot be prepared: " + fault, this);
        return false;
    }
    shaderName_ = std::move(name);
    prepared_ = true;
    return true;
}

int Shader::WarmupAllShaders() {
    core::TraceSpan span("shader warm-up");
    int count = 0;
    auto prepare = [&](Object* object) {
        auto* shader = dynamic_cast<Shader*>(object);
        // Prepare also returns true for a shader prepared earlier, so that case is excluded first;
        // the result counts only newly prepared ones. The cast gives null for a null object or
        // another type.
        if (shader && !shader->prepared() && shader->Prepare())
            ++count;
    };
    for (const auto& bundle : ResourceBundle::GetAllLoadedAssetBundles()) {
        const auto& assets = bundle->archive()->manifest().assets;
        for (std::size_t i = 0; i < assets.size(); ++i)
            if (assets[i].type == AssetType::Shader)
                prepare(bundle->LoadAssetAt(i));
    }
    if (const Package* package = Device::package())
        for (const auto& builtin : package->builtins())
            if (builtin.type == AssetType::Shader)
                prepare(Resources::LoadBuiltin(builtin.path));
    return count;
}

}  // namespace engine
