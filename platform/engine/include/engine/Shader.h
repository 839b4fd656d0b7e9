// engine::Shader: a shader's source text, which the warm-up checks and marks prepared.
//
// The source is text of the form
//
//   Shader "UI/Default" { Pass { ... } }
//
// The check wants the "Shader" keyword, a quoted name, and balanced braces with at least one
// block; a source that fails it is never prepared, and the warm-up says why. Main thread only.
//
//   int prepared = engine::Shader::WarmupAllShaders();   // 0 the second time
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/Asset.h"

namespace engine {

class Shader : public Asset {
  public:
    Shader(std::string path, std::string source);

    const std::string& source() const { return source_; }
    // The quoted name of a source that passes the check, else empty.
    const std::string& shaderName() const { return shaderName_; }
    bool prepared() const { return prepared_; }
    // Checks the source and marks it prepared. False (with a warning naming the shader and
    // the fault) when it fails the check; true when already prepared.
    bool Prepare();

    // Prepares every shader of every loaded bundle (loading those not loaded yet) and of the
    // package's built-in content, each once, and returns how many were newly prepared.
    static int WarmupAllShaders();

    // Empty when `source` passes the check, else the fault; `name` gets the quoted name.
    static std::string Check(std::string_view source, std::string* name = nullptr);

    // Implementation.
  private:
    std::string source_;
    std::string shaderName_;
    bool prepared_ = false;
    bool failed_ = false;  // warned once; not checked again
};

}  // namespace engine
